// SHA-256 through OpenSSL's EVP interface; the context is owned RAII-style.
#include "common/sha256.h"

#include <openssl/evp.h>

#include "common/random.h"

namespace quenmarrow::common {

struct Sha256::Context {
    EVP_MD_CTX* md = nullptr;
};

void Sha256::ContextDeleter::operator()(Context* context) const noexcept {
    EVP_MD_CTX_free(context->md);
    delete context;
}

Sha256::Sha256() : context_(new Context) {
    context_->md = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr);
}

void Sha256::update(std::string_view bytes) {
    EVP_DigestUpdate(context_->md, bytes.data(), bytes.size());
}

std::string Sha256::finish_hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->md, digest, &length);
    EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr);
    return hex_lower(digest, length);
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.finish_hex();
}

}  // namespace quenmarrow::common
