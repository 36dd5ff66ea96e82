// Timestamps from stored and received text: any text gives no time or a time
// inside the clock's range that is written and read back unchanged, and its
// parts as written, each in its range.
#include "common/time_text.h"
#include "fuzz_support.h"

using namespace quenmarrow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parts = common::parse_rfc3339_parts(fuzz::text_of(data, size));
    auto time = common::parse_rfc3339(fuzz::text_of(data, size));
    fuzz::require(parts || !time, "a time read without its parts");
    if (parts)
        fuzz::require(parts->nanoseconds >= 0 && parts->nanoseconds < 1'000'000'000 &&
                          parts->offset_minutes > -24 * 60 && parts->offset_minutes < 24 * 60,
                      "parts out of their ranges");
    if (!time) return 0;
    auto again = common::parse_rfc3339(common::rfc3339_utc(*time));
    fuzz::require(again && *again == *time, "a written timestamp reads back different");
    return 0;
}
