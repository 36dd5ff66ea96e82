// Random bytes for identifiers and tokens. Never aborts: OpenSSL's generator
// first, the kernel's getrandom when OpenSSL fails.
#pragma once

#include <cstddef>
#include <string>

namespace quenmarrow::common {

void fill_random(void* data, std::size_t size);
// 16 random bytes as 32 lower-case hexadecimal digits.
std::string new_hex_token();
// Bytes as lower-case hexadecimal text, two digits per byte.
std::string hex_lower(const void* data, std::size_t size);

}  // namespace quenmarrow::common
