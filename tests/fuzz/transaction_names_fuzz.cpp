// Names read back from "Transactions" and the scanned folders: an older-layout
// name gives a plan id that is a valid identifier and ends where its UUID
// begins, and the scratch-name tests never accept a name without its UUID.
#include "fuzz_support.h"
#include "plans/generated_names.h"
#include "recovery/transaction_names.h"
#include "service/shared_operations.h"

using namespace quenmarrow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name(fuzz::text_of(data, size));
    if (auto plan = recovery::older_layout_plan(name)) {
        fuzz::require(service::validate_identifier(*plan).has_value(), "an invalid plan id passed");
        fuzz::require(name.size() == recovery::kOlderRetainedPrefix.size() + plan->size() + 37,
                      "the plan id and UUID do not make up the name");
    }
    for (bool in_staging : {true, false})
        if (recovery::is_leftover_candidate(name, in_staging))
            fuzz::require(name.size() >= 36 &&
                              plans::is_canonical_uuid(std::string_view(name).substr(name.size() - 36)),
                          "a candidate without its UUID");
    return 0;
}
