// Key and signature texts from the build and from the manifest: the first byte
// picks the reader; a signature that reads is verified against a fixed key,
// which must refuse it, and its trusted comment is read for the release it names.
#include <openssl/evp.h>

#include "fuzz_support.h"
#include "platform/update/minisign.h"
#include "platform/update/release_binding.h"

using namespace quenmarrow;

namespace {

// The public half of a fixed private key; no input knows its signatures.
platform::update::MinisignKey fixed_key() {
    static const platform::update::MinisignKey key = [] {
        unsigned char secret[32];
        for (int i = 0; i < 32; ++i) secret[i] = static_cast<unsigned char>(i * 7 + 3);
        EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, secret, sizeof secret);
        platform::update::MinisignKey made;
        std::size_t size = made.public_key.size();
        EVP_PKEY_get_raw_public_key(pkey, made.public_key.data(), &size);
        EVP_PKEY_free(pkey);
        return made;
    }();
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    auto text = fuzz::text_of(data + 1, size - 1);
    if (data[0] & 1) {
        auto key = platform::update::parse_minisign_key(text);
        fuzz::require(key || !key.error().empty(), "a refused key without a reason");
        return 0;
    }
    auto signature = platform::update::parse_minisign_signature(text);
    if (!signature) return 0;
    // The release a comment names is one whole "file:" field, never a part of one.
    const std::string release = platform::update::release_file_name("1.0.0", "linux-x86_64");
    if (platform::update::signature_names_release(signature->trusted_comment, release)) {
        const auto& comment = signature->trusted_comment;
        auto at = comment.find("file:" + release);
        fuzz::require(at != std::string::npos && (at == 0 || comment[at - 1] == '\t'),
                      "a release was named outside a field of its own");
        auto end = at + 5 + release.size();
        fuzz::require(end == comment.size() || comment[end] == '\t', "a longer file name passed");
    }
    auto key = fixed_key();
    key.key_id = signature->key_id;
    platform::update::Blake2bHasher hasher;
    hasher.update(text);
    auto verified = platform::update::verify_minisign(key, *signature, hasher.finish());
    fuzz::require(!verified, "a signature verified against a key nobody signs with");
    return 0;
}
