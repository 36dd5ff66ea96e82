// URL-safe Base64 (RFC 4648 section 5) without "=" padding, the form PKCE
// verifiers, challenges and sign-in states are written in.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quenmarrow::common {

std::string base64url_encode(const void* data, std::size_t size);
// The strict inverse: only the URL-safe alphabet, no padding, no length of
// 4n+1 and no non-zero trailing bits; none otherwise.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace quenmarrow::common
