// Strict UTF-8 decoding (RFC 3629) and the helpers built on it.
#include "common/utf8.h"

#include <cstdint>
#include <cstring>

namespace quenmarrow::common {

namespace {

// Decodes, encodes, counts, cuts, trims and repairs UTF-8 held in byte strings. decode_scalar is
// the strict core: validation, trimming and lossy conversion advance by the length it reports and
// take its nullopt as the sign of bad input. Counting and truncation decode nothing; they look
// only for bytes that are not continuations, so their results are exact only for valid text. The
// functions share no state.
bool is_continuation(unsigned char c) { return (c & 0xc0) == 0x80; }

// Length of the maximal invalid subpart at the front (at least 1), used for
// the U+FFFD substitution.
std::size_t invalid_prefix_length(std::string_view text) {
    // Needs a non-empty text; to_lossy_utf8 calls it only inside its non-empty loop.
    auto lead = static_cast<unsigned char>(text[0]);
    std::size_t expected = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 1;
    if (lead > 0xf4 || expected == 1) return 1;
    std::size_t i = 1;
    for (; i < expected && i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        unsigned char low = 0x80, high = 0xbf;
        // The second byte alone carries extra limits: they exclude overlong forms after e0 and f0,
        // surrogates after ed, and values past 0x10ffff after f4. So ed a0 80 breaks at i = 1 and
        // ends up as three replacements, one per byte.
        if (i == 1) {
            if (lead == 0xe0) low = 0xa0;
            if (lead == 0xed) high = 0x9f;
            if (lead == 0xf0) low = 0x90;
            if (lead == 0xf4) high = 0x8f;
        }
        if (c < low || c > high) break;
    }
    return i;
}

}  // namespace

std::optional<DecodedScalar> decode_scalar(std::string_view text) {
    if (text.empty()) return std::nullopt;
    auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) return DecodedScalar{lead, 1};
    std::size_t length;
    char32_t value;
    // The smallest value that needs the chosen length. Anything below is overlong: c0 80 decodes
    // to 0, under its minimum of 0x80.
    char32_t minimum;
    if ((lead & 0xe0) == 0xc0) {
        length = 2, value = lead & 0x1f, minimum = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3, value = lead & 0x0f, minimum = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (!is_continuation(c)) return std::nullopt;
        // Each continuation byte adds six bits: e2 82 ac goes 0x2, 0x82, 0x20ac.
        value = (value << 6) | (c & 0x3f);
    }
    if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return std::nullopt;
    return DecodedScalar{value, length};
}

// The caller must pass a scalar value: surrogates and values above 0x10ffff are not checked for
// here.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

std::size_t ascii_run(std::string_view text, bool stop_at_controls) {
    constexpr std::uint64_t high = 0x8080808080808080ull, spaces = 0x2020202020202020ull;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        // Copying avoids an unaligned read; byte order does not matter, since the tests only ask
        // whether some byte stops the run.
        std::memcpy(&word, text.data() + i, 8);
        std::uint64_t stop = word & high;
        // Some byte is below 0x20 exactly when this has a high bit set (for bytes below 0x80).
        if (stop_at_controls) stop |= (word - spaces) & ~word & high;
        if (stop) break;
    }
    // Finds the exact stopping byte within the word that broke the loop, and handles a tail
    // shorter than eight bytes.
    for (; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80 || (stop_at_controls && c < 0x20)) break;
    }
    return i;
}

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        // Bodies are mostly ASCII: skip it a word at a time.
        text.remove_prefix(ascii_run(text));
        // Without this, text ending in ASCII would reach decode_scalar empty, get nullopt and
        // count as invalid.
        if (text.empty()) break;
        auto scalar = decode_scalar(text);
        if (!scalar) return false;
        text.remove_prefix(scalar->length);
    }
    return true;
}

std::size_t count_scalars(std::string_view text) {
    std::size_t count = 0;
    for (char c : text)
        if (!is_continuation(static_cast<unsigned char>(c))) ++count;
    return count;
}

std::string_view truncate_scalars(std::string_view text, std::size_t max_scalars) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_continuation(static_cast<unsigned char>(text[i]))) continue;
        // Cuts at the lead byte of the first scalar too many, so the last kept one retains its
        // continuation bytes. A maximum of 0 gives an empty view.
        if (seen == max_scalars) return text.substr(0, i);
        ++seen;
    }
    return text;
}

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0a: case 0x0b: case 0x0c: case 0x0d: case 0x20:
        case 0x85: case 0xa0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202f: case 0x205f: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200a;
    }
}

std::string_view trim_white_space(std::string_view text) {
    while (!text.empty()) {
        auto scalar = decode_scalar(text);
        if (!scalar || !is_white_space(scalar->value)) break;
        text.remove_prefix(scalar->length);
    }
    while (!text.empty()) {
        // Step back to the start of the last sequence (at most 4 bytes).
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && is_continuation(static_cast<unsigned char>(text[start])))
            --start;
        auto scalar = decode_scalar(text.substr(start));
        // The sequence must reach exactly to the end: for a space followed by a stray 80, start is
        // 0 but the length is 1, not 2, so trimming stops.
        if (!scalar || start + scalar->length != text.size() || !is_white_space(scalar->value)) break;
        text.remove_suffix(scalar->length);
    }
    return text;
}

std::string to_lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        if (auto scalar = decode_scalar(bytes)) {
            out.append(bytes.substr(0, scalar->length));
            bytes.remove_prefix(scalar->length);
        } else {
            out += "\xef\xbf\xbd";
            // The removed length is at least 1, so the loop always advances.
            bytes.remove_prefix(invalid_prefix_length(bytes));
        }
    }
    return out;
}

}  // namespace quenmarrow::common
