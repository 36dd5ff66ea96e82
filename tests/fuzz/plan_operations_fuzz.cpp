// The stored plan-operation list: any text is either refused with one
// positioned message, or read whole, and what the writer makes of that list
// reads back to an equal list.
#include "fuzz_support.h"
#include "models/change_plan.h"

using namespace quenmarrow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto operations = models::read_plan_operations(fuzz::text_of(data, size));
    if (!operations) {
        fuzz::require(operations.error().message().find(" at line ") != std::string::npos,
                      "a stored-plan error without its position");
        return 0;
    }
    const std::string stored = models::plan_operations_text(*operations);
    auto again = models::read_plan_operations(stored);
    fuzz::require(again.has_value(), "a written list cannot be read back");
    fuzz::require(*again == *operations, "a written list reads back different");
    fuzz::require(models::plan_operations_text(*again) == stored, "writing is not stable");
    return 0;
}
