// RFC 3339 time text in UTC: offset always "+00:00", never "Z"; 0, 3, 6 or 9
// fractional digits, as few as represent the value exactly.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quenmarrow::common {

std::string rfc3339_utc(std::chrono::system_clock::time_point time);
std::string now_rfc3339();
// Accepts any RFC 3339 date-time ("Z" or a numeric offset, any number of
// fractional digits, which are cut to nanoseconds); none for a time outside
// the clock's range (before 1677-09-21 or after 2262-04-11).
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

// The fields of an RFC 3339 date-time as written, the offset kept (any year
// 0000-9999; the fraction cut to nanoseconds).
struct Rfc3339Parts {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::int64_t nanoseconds = 0;
    int offset_minutes = 0;  // east of UTC; "Z" is 0
};
std::optional<Rfc3339Parts> parse_rfc3339_parts(std::string_view text);

}  // namespace quenmarrow::common
