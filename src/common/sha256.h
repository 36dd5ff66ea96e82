// SHA-256 in lower-case hex, incremental or in one call. Content hashes of
// the library are always this 64-digit form.
#pragma once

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

private:
    struct Context;
    struct ContextDeleter {
        void operator()(Context* context) const noexcept;
    };
    std::unique_ptr<Context, ContextDeleter> context_;
};

std::string sha256_hex(std::string_view bytes);

}  // namespace quenmarrow::common
