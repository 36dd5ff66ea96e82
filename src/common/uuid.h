// Version-4 UUIDs in the one text form the program makes and recognises:
// 36 characters, lower-case hex in 8-4-4-4-12 groups.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quenmarrow::common {

std::string new_uuid_v4();
// True only for exactly the form new_uuid_v4 makes: lower-case, hyphenated,
// version nibble 4 and RFC 4122 variant.
bool is_uuid_text(std::string_view text);
// A version-4 UUID in exactly its own lower-case hyphenated text, the variant
// not examined: the form of the names the program generates for its own entries.
bool is_canonical_uuid(std::string_view text);
// The 16 bytes of any 36-character hyphenated UUID, hex digits of either case,
// any version and variant; none for every other text.
std::optional<std::array<std::uint8_t, 16>> parse_uuid_text(std::string_view text);
// The lower-case hyphenated text of 16 bytes.
std::string uuid_text(const std::array<std::uint8_t, 16>& bytes);

}  // namespace quenmarrow::common
