// SHA-256 through OpenSSL's EVP interface; the context is owned RAII-style.
#include "common/sha256.h"

#include <openssl/evp.h>

#include "common/random.h"

namespace quenmarrow::common {

// Defined here so that the header needs no OpenSSL types.
struct Sha256::Context {
    EVP_MD_CTX* md = nullptr;
};

void Sha256::ContextDeleter::operator()(Context* context) const noexcept {
    // The digest context goes first, because its pointer is lost once the Context is deleted.
    EVP_MD_CTX_free(context->md);
    delete context;
}

Sha256::Sha256() : context_(new Context) {
    context_->md = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr);
}

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(context_->md, bytes.data(), bytes.size()); }

std::array<std::uint8_t, 32> Sha256::finish_bytes() {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->md, digest.data(), &length);
    // A finalized context takes no more data until it is initialized again. This makes the hasher
    // reusable, and a second finish without an update gives the digest of empty input.
    EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr);
    return digest;
}

// Finishing resets the hasher here too, so asking for hex and then raw bytes does not give the
// same digest twice.
std::string Sha256::finish_hex() {
    auto digest = finish_bytes();
    return hex_lower(digest.data(), digest.size());
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.finish_hex();
}

std::array<std::uint8_t, 32> sha256_bytes(std::string_view bytes) {
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.finish_bytes();
}

}  // namespace quenmarrow::common
