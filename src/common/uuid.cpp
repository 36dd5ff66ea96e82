// UUID v4 generation and recognition of its lower-case hyphenated text.
#include "common/uuid.h"

#include "common/random.h"

namespace quenmarrow::common {

// Makes random version-4 UUIDs and converts between their 16 bytes and hyphenated text. Generation
// ends in uuid_text, which is also the reference for canonical form: is_canonical_uuid parses a
// text and formats it again to compare. is_uuid_text works on the characters directly and needs no
// parsing.
std::string new_uuid_v4() {
    unsigned char b[16];
    fill_random(b, sizeof b);
    // Overwrites the high nibble with 4, and below the top two bits of byte 8 with binary 10; the
    // other 122 bits stay random.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = b[i];
    return uuid_text(bytes);
}

bool is_uuid_text(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    // Character 19 is the high nibble of byte 8, which the generator's masks confine to 8 through
    // b.
    char variant = text[19];
    return text[14] == '4' && (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_group_break(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

std::optional<std::array<std::uint8_t, 16>> parse_uuid_text(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t digit = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_group_break(i)) {
            if (text[i] != '-') return std::nullopt;
            continue;
        }
        int value = hex_value(text[i]);
        if (value < 0) return std::nullopt;
        // Two digits fill one byte, high nibble first: "4f" gives 0x04, then 0x4f. The 32
        // non-hyphen positions keep digit / 2 within 0 to 15.
        bytes[digit / 2] = static_cast<std::uint8_t>((bytes[digit / 2] << 4) | value);
        ++digit;
    }
    return bytes;
}

bool is_canonical_uuid(std::string_view text) {
    auto bytes = parse_uuid_text(text);
    // The parser accepts upper-case digits; comparing with the rebuilt lower-case text rejects
    // them.
    return bytes && ((*bytes)[6] >> 4) == 4 && uuid_text(*bytes) == text;
}

std::string uuid_text(const std::array<std::uint8_t, 16>& bytes) {
    std::string hex = hex_lower(bytes.data(), bytes.size());
    return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) +
           '-' + hex.substr(20);
}

}  // namespace quenmarrow::common
