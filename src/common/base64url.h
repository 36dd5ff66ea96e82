// URL-safe Base64 (RFC 4648 section 5) without "=" padding, the form PKCE
// verifiers, challenges and sign-in states are written in.
#pragma once

#include <cstddef>
#include <string>

namespace quenmarrow::common {

std::string base64url_encode(const void* data, std::size_t size);

}  // namespace quenmarrow::common
