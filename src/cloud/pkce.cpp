// try_fill_random, never fill_random: a sign-in without randomness fails as
// Rejected instead of stopping the application.
#include "cloud/pkce.h"

#include "common/base64url.h"
#include "common/random.h"
#include "common/sha256.h"

namespace quenmarrow::cloud {

// Makes random tokens, derives a challenge from a verifier, and compares two texts without
// stopping at the first difference. The functions share no state. A caller has to keep the
// verifier itself, because the challenge is a one-way hash of it.
std::optional<std::string> new_random_token() {
    unsigned char bytes[32];
    if (!common::try_fill_random(bytes, sizeof bytes)) return std::nullopt;
    return common::base64url_encode(bytes, sizeof bytes);
}

std::string code_challenge(std::string_view verifier) {
    auto digest = common::sha256_bytes(verifier);
    return common::base64url_encode(digest.data(), digest.size());
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    // Starting from the XOR of the lengths keeps zero padding from hiding a longer text: "a" and
    // "a" plus a zero byte pad to equal bytes, but 1 ^ 2 = 3 remains.
    std::size_t difference = a.size() ^ b.size();
    std::size_t longest = a.size() > b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < longest; ++i) {
        unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        difference |= static_cast<std::size_t>(x ^ y);
    }
    return difference == 0;
}

}  // namespace quenmarrow::cloud
