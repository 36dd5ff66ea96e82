// Random bytes for identifiers and tokens: OpenSSL's generator first, the
// kernel's getrandom when OpenSSL fails. When neither works the process stops
// with a message on standard error; a predictable value is never handed out.
#pragma once

#include <cstddef>
#include <string>

namespace quenmarrow::common {

void fill_random(void* data, std::size_t size);
// The same bytes, but a failure of both sources is reported (false) instead of
// stopping the process; the buffer may then hold anything.
[[nodiscard]] bool try_fill_random(void* data, std::size_t size);
// 16 random bytes as 32 lower-case hexadecimal digits.
std::string new_hex_token();
// Bytes as lower-case hexadecimal text, two digits per byte.
std::string hex_lower(const void* data, std::size_t size);

#ifdef QM_TEST_BUILD
// Test builds only: both sources fail, as on a machine without entropy.
void fail_random_sources_for_test(bool fail);
#endif

}  // namespace quenmarrow::common
