// Three bytes to four characters; a last group of one or two bytes gives two
// or three characters and no padding.
#include "common/base64url.h"

namespace quenmarrow::common {

std::string base64url_encode(const void* data, std::size_t size) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string out;
    out.reserve((size * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        unsigned group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += alphabet[(group >> 6) & 63];
        out += alphabet[group & 63];
    }
    if (std::size_t rest = size - i) {
        unsigned group = bytes[i] << 16;
        if (rest == 2) group |= bytes[i + 1] << 8;
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        if (rest == 2) out += alphabet[(group >> 6) & 63];
    }
    return out;
}

}  // namespace quenmarrow::common
