// The text form of bookmark data: standard Base64 ("+" and "/") padded with "=".
// Decoding is strict: only canonically padded text without stray bits and
// without whitespace is accepted, so one bookmark has exactly one text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenmarrow::platform::bookmarks {

using BookmarkData = std::vector<std::uint8_t>;

std::string encode_bookmark_text(const BookmarkData& data);
// Nothing when the text is not canonical Base64.
std::optional<BookmarkData> decode_bookmark_text(std::string_view text);

}  // namespace quenmarrow::platform::bookmarks
