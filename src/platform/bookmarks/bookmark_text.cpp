// Strict Base64 for bookmark texts. Written out by hand because the common
// decoders accept missing padding, non-zero trailing bits or embedded newlines.
#include "platform/bookmarks/bookmark_text.h"

#include <array>

namespace quenmarrow::platform::bookmarks {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a character to its six-bit value at compile time. Characters outside the alphabet get -1,
// because 0 is already the value of "A"; 256 entries cover every unsigned char.
constexpr std::array<int, 256> make_lookup() {
    std::array<int, 256> table{};
    for (auto& entry : table) entry = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}
constexpr auto kLookup = make_lookup();

}  // namespace

std::string encode_bookmark_text(const BookmarkData& data) {
    std::string text;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((data.size() + 2) / 3 * 4);
    for (size_t i = 0; i < data.size(); i += 3) {
        const size_t left = data.size() - i;
        // Absent bytes stay zero, which produces the zero trailing bits that decoding insists on.
        // The single byte 0x4D becomes block 0x4D0000 and the text "TQ==".
        std::uint32_t block = static_cast<std::uint32_t>(data[i]) << 16;
        if (left > 1) block |= static_cast<std::uint32_t>(data[i + 1]) << 8;
        if (left > 2) block |= data[i + 2];
        text += kAlphabet[(block >> 18) & 63];
        text += kAlphabet[(block >> 12) & 63];
        text += left > 1 ? kAlphabet[(block >> 6) & 63] : '=';
        text += left > 2 ? kAlphabet[block & 63] : '=';
    }
    return text;
}

// Empty text decodes to empty data, not to a failure; FolderAccessManager::activate refuses that
// case itself.
std::optional<BookmarkData> decode_bookmark_text(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    BookmarkData data;
    data.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int padding = 0;
        // Padding is recognised only at the end of the last group, so "=" anywhere else goes to
        // the lookup and fails there.
        if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
        std::uint32_t block = 0;
        for (size_t j = 0; j < 4; ++j) {
            // Padded places shift in zeros, so the data bytes sit at the same positions as in a
            // full group.
            if (j >= 4 - static_cast<size_t>(padding)) {
                block <<= 6;
                continue;
            }
            const int value = kLookup[static_cast<unsigned char>(text[i + j])];
            if (value < 0) return std::nullopt;  // "=" in the middle lands here too
            block = (block << 6) | static_cast<std::uint32_t>(value);
        }
        // The bits below the last whole byte must be zero.
        if (padding == 2 && (block & 0xFFFF) != 0) return std::nullopt;
        // "TWE=" gives 0x4D6100 and passes; "TWF=" gives 0x4D6140 and is refused, since both would
        // otherwise decode to the same two bytes.
        if (padding == 1 && (block & 0xFF) != 0) return std::nullopt;
        data.push_back(static_cast<std::uint8_t>(block >> 16));
        if (padding < 2) data.push_back(static_cast<std::uint8_t>(block >> 8));
        if (padding < 1) data.push_back(static_cast<std::uint8_t>(block));
    }
    return data;
}

}  // namespace quenmarrow::platform::bookmarks
