// SHA-256 in lower-case hex, incremental or in one call. Content hashes of
// the library are always this 64-digit form.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quenmarrow::common {

class Sha256 {
public:
    Sha256();
    void update(std::string_view bytes);
    // The digest of everything updated so far; the hasher then starts over.
    std::string finish_hex();
    // The same digest as its 32 raw bytes.
    std::array<std::uint8_t, 32> finish_bytes();

private:
    struct Context;
    struct ContextDeleter {
        void operator()(Context* context) const noexcept;
    };
    std::unique_ptr<Context, ContextDeleter> context_;
};

std::string sha256_hex(std::string_view bytes);
std::array<std::uint8_t, 32> sha256_bytes(std::string_view bytes);

}  // namespace quenmarrow::common
