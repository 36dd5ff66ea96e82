// Formatting and parsing of RFC 3339 timestamps on the civil calendar of <chrono>.
#include "common/time_text.h"

#include <fmt/format.h>

namespace quenmarrow::common {

namespace chr = std::chrono;

std::string rfc3339_utc(chr::system_clock::time_point time) {
    auto nanos = chr::time_point_cast<chr::nanoseconds>(time);
    auto day = chr::floor<chr::days>(nanos);
    chr::year_month_day date{day};
    chr::hh_mm_ss clock{nanos - day};
    auto fraction = clock.subseconds().count();
    std::string fractional;
    if (fraction != 0) {
        if (fraction % 1'000'000 == 0) fractional = fmt::format(".{:03}", fraction / 1'000'000);
        else if (fraction % 1'000 == 0) fractional = fmt::format(".{:06}", fraction / 1'000);
        else fractional = fmt::format(".{:09}", fraction);
    }
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                       clock.minutes().count(), clock.seconds().count(), fractional);
}

std::string now_rfc3339() { return rfc3339_utc(chr::system_clock::now()); }

namespace {

std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

std::optional<chr::system_clock::time_point> parse_rfc3339(std::string_view text) {
    auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') || text[13] != ':' ||
        text[16] != ':')
        return std::nullopt;
    chr::year_month_day date{chr::year{*year}, chr::month{static_cast<unsigned>(*month)},
                             chr::day{static_cast<unsigned>(*day)}};
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

    std::size_t at = 19;
    std::int64_t nanos = 0;
    if (at < text.size() && text[at] == '.') {
        std::size_t start = ++at;
        std::int64_t scale = 100'000'000;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            nanos += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == start) return std::nullopt;
    }
    if (at >= text.size()) return std::nullopt;
    int offset_minutes = 0;
    if (text[at] == 'Z' || text[at] == 'z') {
        ++at;
    } else if (text[at] == '+' || text[at] == '-') {
        auto offset_hours = digits(text, at + 1, 2), offset_mins = digits(text, at + 4, 2);
        if (!offset_hours || !offset_mins || text[at + 3] != ':' || *offset_hours > 23 || *offset_mins > 59)
            return std::nullopt;
        offset_minutes = (*offset_hours * 60 + *offset_mins) * (text[at] == '-' ? -1 : 1);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;
    auto local = chr::sys_days{date} + chr::hours{*hour} + chr::minutes{*minute} + chr::seconds{*second} +
                 chr::nanoseconds{nanos};
    return chr::time_point_cast<chr::system_clock::duration>(local - chr::minutes{offset_minutes});
}

}  // namespace quenmarrow::common
