// UTF-8 checks and scalar-value counting, cutting and White_Space trimming.
// Counting and cutting never split a multi-byte sequence.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quenmarrow::common {

// Strict: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);
// The length of the leading run of ASCII bytes (below 0x80), read a word at a
// time; with `stop_at_controls` a byte below 0x20 ends the run too.
std::size_t ascii_run(std::string_view text, bool stop_at_controls = false);
std::size_t count_scalars(std::string_view text);
// The longest prefix of at most max_scalars scalar values.
std::string_view truncate_scalars(std::string_view text, std::size_t max_scalars);
// Unicode's White_Space property.
bool is_white_space(char32_t c);
std::string_view trim_white_space(std::string_view text);
// Invalid sequences become U+FFFD, one per maximal invalid subpart.
std::string to_lossy_utf8(std::string_view bytes);

// Decodes one scalar at the front of `text`; nullopt at an invalid sequence.
struct DecodedScalar {
    char32_t value;
    std::size_t length;
};
std::optional<DecodedScalar> decode_scalar(std::string_view text);
void append_utf8(std::string& out, char32_t c);

}  // namespace quenmarrow::common
