// PKCE (RFC 7636, S256) and the sign-in state: 32 random bytes each, written
// in unpadded URL-safe Base64 (43 characters).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quenmarrow::cloud {

// None when the random source failed.
std::optional<std::string> new_random_token();
// base64url(SHA-256 of the verifier's ASCII characters).
std::string code_challenge(std::string_view verifier);

// Equal only when both texts are; the time taken does not depend on where they differ.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace quenmarrow::cloud
