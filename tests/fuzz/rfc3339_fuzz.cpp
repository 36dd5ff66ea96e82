// Timestamps from stored and received text: any text gives no time or a time
// inside the clock's range that is written and read back unchanged.
#include "common/time_text.h"
#include "fuzz_support.h"

using namespace quenmarrow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto time = common::parse_rfc3339(fuzz::text_of(data, size));
    if (!time) return 0;
    auto again = common::parse_rfc3339(common::rfc3339_utc(*time));
    fuzz::require(again && *again == *time, "a written timestamp reads back different");
    return 0;
}
