// Formatting and parsing of RFC 3339 timestamps on the civil calendar of <chrono>.
#include "common/time_text.h"

namespace quenmarrow::common {

namespace chr = std::chrono;

namespace {

// Writes `value` as exactly `width` decimal digits, zero-padded, at `at`.
char* put_digits(char* at, std::int64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return at + width;
}

}  // namespace

std::string rfc3339_utc(chr::system_clock::time_point time) {
    // Whole seconds and the fraction apart: a day counted in nanoseconds
    // overflows at the ends of the clock's range.
    std::int64_t count = chr::duration_cast<chr::nanoseconds>(time.time_since_epoch()).count();
    std::int64_t whole = count / 1'000'000'000, fraction = count % 1'000'000'000;
    if (fraction < 0) fraction += 1'000'000'000, --whole;
    chr::sys_seconds seconds{chr::seconds{whole}};
    auto day = chr::floor<chr::days>(seconds);
    chr::year_month_day date{day};
    chr::hh_mm_ss clock{seconds - day};
    const int year = static_cast<int>(date.year());
    // Formatted by hand: a check stamps thousands of rows, and the general
    // formatter costs more than the rest of such a row's write. The clock's
    // nanoseconds span the years 1677 to 2262, so four digits always hold the year.
    char text[40];
    char* at = put_digits(text, year, 4);
    *at++ = '-';
    at = put_digits(at, static_cast<unsigned>(date.month()), 2);
    *at++ = '-';
    at = put_digits(at, static_cast<unsigned>(date.day()), 2);
    *at++ = 'T';
    at = put_digits(at, clock.hours().count(), 2);
    *at++ = ':';
    at = put_digits(at, clock.minutes().count(), 2);
    *at++ = ':';
    at = put_digits(at, clock.seconds().count(), 2);
    if (fraction != 0) {
        *at++ = '.';
        if (fraction % 1'000'000 == 0)
            at = put_digits(at, fraction / 1'000'000, 3);
        else if (fraction % 1'000 == 0)
            at = put_digits(at, fraction / 1'000, 6);
        else
            at = put_digits(at, fraction, 9);
    }
    for (char c : std::string_view("+00:00")) *at++ = c;
    return std::string(text, at);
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

std::optional<Rfc3339Parts> parse_rfc3339_parts(std::string_view text) {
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
    return Rfc3339Parts{*year, *month, *day, *hour, *minute, *second, nanos, offset_minutes};
}

std::optional<chr::system_clock::time_point> parse_rfc3339(std::string_view text) {
    auto parts = parse_rfc3339_parts(text);
    if (!parts) return std::nullopt;
    chr::year_month_day date{chr::year{parts->year}, chr::month{static_cast<unsigned>(parts->month)},
                             chr::day{static_cast<unsigned>(parts->day)}};
    std::int64_t nanos = parts->nanoseconds;
    // Seconds of years 0000-9999 fit 64 bits easily; their nanoseconds do not,
    // so the clock's range (1677-09-21 to 2262-04-11) is checked, not wrapped.
    std::int64_t seconds =
        static_cast<std::int64_t>(chr::sys_days{date}.time_since_epoch().count()) * 86'400 +
        parts->hour * 3'600 + parts->minute * 60 + parts->second - parts->offset_minutes * 60;
    // Before 1970 the fraction is taken from the next second up, so that the
    // earliest instant of the clock is reachable without passing below it.
    if (seconds < 0 && nanos > 0) ++seconds, nanos -= 1'000'000'000;
    std::int64_t total = 0;
    if (__builtin_mul_overflow(seconds, std::int64_t{1'000'000'000}, &total) ||
        __builtin_add_overflow(total, nanos, &total))
        return std::nullopt;
    using Clock = chr::system_clock;
    chr::nanoseconds since_epoch{total};
    if (since_epoch < chr::duration_cast<chr::nanoseconds>(Clock::duration::min()) ||
        since_epoch > chr::duration_cast<chr::nanoseconds>(Clock::duration::max()))
        return std::nullopt;
    return Clock::time_point(chr::duration_cast<Clock::duration>(since_epoch));
}

}  // namespace quenmarrow::common
