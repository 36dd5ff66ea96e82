// Message frames and value descriptions of JSON reading errors.
#include "json/error.h"

#include <cmath>
#include <fmt/format.h>

#include "error/debug_text.h"

namespace quenmarrow::json {

// Assembles the wording of JSON reading errors from small parts. The describe functions name what
// was found, the frame functions set that beside what was expected, and Error::text adds the place
// last, when one is known. Everything returns a fresh string and no state is shared.
std::string Error::text() const {
    if (!position_) return message_;
    return fmt::format("{} at line {} column {}", message_, position_->line, position_->column);
}

// For example, describe_integer(-5) with "a string" gives "invalid type: integer `-5`, expected a
// string".
std::string invalid_type(std::string_view found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

// The wording depends on the count, and an empty list gets a phrase without "expected". Order and
// duplicates are kept as passed.
std::string expected_one_of(std::span<const std::string_view> variants) {
    switch (variants.size()) {
        case 0: return "there are no variants";
        case 1: return fmt::format("expected `{}`", variants[0]);
        case 2: return fmt::format("expected `{}` or `{}`", variants[0], variants[1]);
        default: {
            std::string out = "expected one of ";
            for (std::size_t i = 0; i < variants.size(); ++i)
                out += fmt::format("{}`{}`", i == 0 ? "" : ", ", variants[i]);
            return out;
        }
    }
}

// With variants a and b, the text c gives "unknown variant `c`, expected `a` or `b`".
std::string unknown_variant(std::string_view text, std::span<const std::string_view> variants) {
    return fmt::format("unknown variant `{}`, {}", text, expected_one_of(variants));
}

std::string recursion_limit_exceeded() { return "recursion limit exceeded"; }

std::string describe_integer(std::int64_t value) { return fmt::format("integer `{}`", value); }

// Reads "integer" just as describe_integer does, so messages don't show which of the two kinds
// held the number.
std::string describe_unsigned(std::uint64_t value) { return fmt::format("integer `{}`", value); }

// Infinity and NaN have neither a point nor an exponent, so without the isfinite test they would
// gain ".0"; 1e+20 is left alone for its e.
std::string describe_float(double value) {
    std::string digits = fmt::format("{}", value);
    // A whole float still reads as a float in messages: 3.0, not 3.
    if (std::isfinite(value) && digits.find_first_of(".e") == std::string::npos) digits += ".0";
    return fmt::format("floating point `{}`", digits);
}

std::string describe_string(std::string_view value) { return "string " + quoted_debug_text(value); }

}  // namespace quenmarrow::json
