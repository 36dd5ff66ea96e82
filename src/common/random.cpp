// Random bytes from OpenSSL with a getrandom fallback, and the hex token form.
// Identifiers name files and guard decisions: without randomness the process
// stops instead of returning whatever the buffer held.
#include "common/random.h"

#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace quenmarrow::common {

namespace {

#ifdef QM_TEST_BUILD
bool sources_fail = false;
#else
// A constant outside test builds, so nothing at run time can switch the sources off.
constexpr bool sources_fail = false;
#endif

// RAND_bytes takes an int, so a larger size is refused here and goes to the kernel instead of
// being cut short by the cast. Only a return of 1 means the bytes were written.
bool from_openssl(unsigned char* bytes, std::size_t size) {
    return !sources_fail && size <= static_cast<std::size_t>(INT_MAX) &&
           RAND_bytes(bytes, static_cast<int>(size)) == 1;
}

// getrandom may deliver fewer bytes than asked, so the loop goes on from where the last call
// stopped. An interrupted call is repeated; any other error gives up.
bool from_kernel(unsigned char* bytes, std::size_t size) {
    if (sources_fail) return false;
    std::size_t done = 0;
    while (done < size) {
        ssize_t got = ::getrandom(bytes + done, size - done, 0);
        if (got > 0)
            done += static_cast<std::size_t>(got);
        else if (got == 0 || (errno != EINTR && errno != EAGAIN))
            return false;
    }
    return true;
}

}  // namespace

#ifdef QM_TEST_BUILD
void fail_random_sources_for_test(bool fail) { sources_fail = fail; }
#endif

// An empty request succeeds without touching the pointer, so it may be null. The kernel is asked
// only after OpenSSL fails, and then fills the whole buffer from its start.
bool try_fill_random(void* data, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(data);
    return size == 0 || from_openssl(bytes, size) || from_kernel(bytes, size);
}

void fill_random(void* data, std::size_t size) {
    if (try_fill_random(data, size)) return;
    std::fputs(
        "quenmarrow: no working random source (OpenSSL and getrandom both failed); "
        "stopping rather than making a predictable identifier\n",
        stderr);
    std::abort();
}

std::string hex_lower(const void* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    // Unsigned bytes keep both table indexes within 0 to 15; a negative char shifted right would
    // index before the table. The byte 0x0f gives "0f".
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
