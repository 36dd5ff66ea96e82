// Numeric fields stop at their first NUL or space, so leading spaces and the
// base-256 form read as invalid rather than as some other number.
#include "cloud/download/ustar_header.h"

#include <algorithm>
#include <limits>

namespace quenmarrow::cloud::download {

namespace {

// Decodes the fixed-position fields of one header block on demand, holding a view of the bytes and
// no copy. Numeric fields go through octal_field, which yields nullopt for anything unreadable;
// text fields are cut by up_to_nul. Each accessor stands alone and checks neither checksum nor
// magic first, so a caller asks checksum_matches and is_ustar itself.
std::string_view up_to_nul(std::string_view field) { return field.substr(0, field.find('\0')); }

}  // namespace

std::optional<std::uint64_t> octal_field(std::string_view field) {
    // The explicit length 2 keeps the NUL in the search set; read as a C string, the literal would
    // be empty.
    std::string_view digits = field.substr(0, field.find_first_of(std::string_view("\0 ", 2)));
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '7') return std::nullopt;
        if (value > (std::numeric_limits<std::uint64_t>::max() >> 3)) return std::nullopt;
        value = (value << 3) | static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

bool UstarHeader::all_zero() const {
    return std::all_of(block_.begin(), block_.end(), [](char c) { return c == '\0'; });
}

std::optional<std::uint64_t> UstarHeader::size() const {
    auto value = octal_field(field(124, 12));
    // Rounding up to the next block must not overflow.
    if (!value || *value >= std::numeric_limits<std::uint64_t>::max() - 510) return std::nullopt;
    return value;
}

bool UstarHeader::checksum_matches() const {
    auto stored = octal_field(field(148, 8));
    if (!stored) return false;
    std::uint64_t sum = 0;
    // The unsigned cast makes a byte such as 0xC3 add 195 instead of a negative number where char
    // is signed.
    for (std::size_t i = 0; i < block_.size(); ++i)
        sum += (i >= 148 && i < 156) ? std::uint64_t{' '} : static_cast<unsigned char>(block_[i]);
    return sum == *stored;
}

bool UstarHeader::is_ustar() const {
    // The NUL is part of the comparison, so the GNU spelling, "ustar" followed by spaces, does not
    // match.
    return field(257, 6) == std::string_view("ustar\0", 6) && field(263, 2) == "00";
}

std::optional<std::uint64_t> UstarHeader::mode() const { return octal_field(field(100, 8)); }

std::string UstarHeader::path() const {
    std::string_view name = up_to_nul(field(0, 100));
    std::string_view prefix = up_to_nul(field(345, 155));
    if (prefix.empty()) return std::string(name);
    std::string out(prefix);
    out += '/';
    out += name;
    return out;
}

}  // namespace quenmarrow::cloud::download
