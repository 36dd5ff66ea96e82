// Random bytes from OpenSSL with a getrandom fallback, and the hex token form.
#include "common/random.h"

#include <cerrno>
#include <openssl/rand.h>
#include <sys/random.h>

namespace quenmarrow::common {

void fill_random(void* data, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(data);
    if (size == 0) return;
    if (size <= static_cast<std::size_t>(INT32_MAX) && RAND_bytes(bytes, static_cast<int>(size)) == 1) return;
    std::size_t done = 0;
    while (done < size) {
        ssize_t got = ::getrandom(bytes + done, size - done, 0);
        if (got > 0) done += static_cast<std::size_t>(got);
        else if (got < 0 && errno != EINTR && errno != EAGAIN) break;
    }
}

std::string hex_lower(const void* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xf];
    }
    return out;
}

std::string new_hex_token() {
    unsigned char bytes[16];
    fill_random(bytes, sizeof bytes);
    return hex_lower(bytes, sizeof bytes);
}

}  // namespace quenmarrow::common
