// Strict reading of the minisign texts: standard Base64 without stray bits,
// exact decoded lengths, and the algorithm marker checked before anything else
// of a line is used. OpenSSL does the Ed25519 and BLAKE2b work.
#include "platform/update/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "platform/bookmarks/bookmark_text.h"

namespace quenmarrow::platform::update {

namespace {

// Standard Base64 decoded to exactly `size` bytes.
std::optional<std::vector<std::uint8_t>> decode_exact(std::string_view text, std::size_t size) {
    // A malformed text and a wrong length both give nullopt, so callers can index up to the size
    // without further checks.
    auto bytes = bookmarks::decode_bookmark_text(text);
    if (!bytes || bytes->size() != size) return std::nullopt;
    return bytes;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const std::uint8_t* from) {
    std::copy(from, from + N, out.begin());
}

constexpr std::string_view kCommentPrefix = "untrusted comment:";
// Ends with the space, unlike the prefix above: everything after it is covered by the second
// signature, so the space must not become part of the comment.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct MdDeleter {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};

bool ed25519_verify(const std::array<std::uint8_t, 32>& public_key, const std::uint8_t* signature,
                    const std::uint8_t* message, std::size_t size) {
    std::unique_ptr<EVP_PKEY, PkeyDeleter> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
    std::unique_ptr<EVP_MD_CTX, MdDeleter> context(EVP_MD_CTX_new());
    if (!key || !context) return false;
    // Ed25519 does its own hashing, so no digest is named and the message is verified in one call,
    // without update steps.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // Only 1 means a valid signature; 0 and negative values both count as failure.
    return EVP_DigestVerify(context.get(), signature, 64, message, size) == 1;
}

}  // namespace

std::vector<std::string_view> minisign_lines(std::string_view text) {
    // The lines are views into the text, which must outlive them. A text of a, CRLF, b and a
    // newline gives two lines, a and b, with no empty one at the end; an unterminated last line
    // keeps a trailing carriage return.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != text.npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == text.npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::expected<MinisignKey, std::string> parse_minisign_key(std::string_view text) {
    auto lines = minisign_lines(text);
    if (lines.size() < 2 || !lines[0].starts_with(kCommentPrefix))
        return std::unexpected("the public key is not a minisign public key");
    // 42 bytes: a marker of 2, the key id of 8 and the public key of 32, hence the offsets 2 and
    // 10 below.
    auto bytes = decode_exact(lines[1], 42);
    if (!bytes) return std::unexpected("the public key line is not a minisign key");
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return std::unexpected("the public key is not an Ed25519 key");
    MinisignKey key;
    copy_into(key.key_id, bytes->data() + 2);
    copy_into(key.public_key, bytes->data() + 10);
    return key;
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text) {
    auto invalid = std::unexpected(std::string(kPackageSignatureInvalid));
    auto lines = minisign_lines(text);
    if (lines.size() < 4 || !lines[0].starts_with(kCommentPrefix) || !lines[2].starts_with(kTrustedPrefix))
        return invalid;
    // 74 bytes: marker 2, key id 8, signature 64.
    auto signature_line = decode_exact(lines[1], 74);
    // "Ed" (the whole file signed) would need the package in memory; only "ED" is taken.
    if (!signature_line || (*signature_line)[0] != 'E' || (*signature_line)[1] != 'D') return invalid;
    auto global = decode_exact(lines[3], 64);
    if (!global) return invalid;
    MinisignSignature signature;
    copy_into(signature.key_id, signature_line->data() + 2);
    copy_into(signature.signature, signature_line->data() + 10);
    // Copied byte for byte, trailing spaces included, because the second signature covers exactly
    // these bytes.
    signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    copy_into(signature.global_signature, global->data());
    return signature;
}

std::expected<void, std::string> verify_minisign(const MinisignKey& key, const MinisignSignature& signature,
                                                 const Blake2b512& digest) {
    // Compared first, so a package signed with a different key gets its own message instead of the
    // general one.
    if (signature.key_id != key.key_id) return std::unexpected(std::string(kPackageSignedByAnotherKey));
    auto invalid = std::unexpected(std::string(kPackageSignatureInvalid));
    if (!ed25519_verify(key.public_key, signature.signature.data(), digest.data(), digest.size()))
        return invalid;
    // The second signature covers the 64 signature bytes followed by the comment: a comment of 20
    // characters makes 84 bytes. Building by length keeps zero bytes inside the signature.
    std::string global_message(reinterpret_cast<const char*>(signature.signature.data()),
                               signature.signature.size());
    global_message += signature.trusted_comment;
    if (!ed25519_verify(key.public_key, signature.global_signature.data(),
                        reinterpret_cast<const std::uint8_t*>(global_message.data()), global_message.size()))
        return invalid;
    return {};
}

Blake2bHasher::Blake2bHasher() : context_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_blake2b512(), nullptr);
}

Blake2bHasher::~Blake2bHasher() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void Blake2bHasher::update(std::string_view bytes) {
    // May be called for chunks of any size: the digest depends on the joined bytes, not on where
    // they were split.
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), bytes.data(), bytes.size());
}

Blake2b512 Blake2bHasher::finish() {
    Blake2b512 digest{};
    unsigned int length = 0;
    // Ends the hash and fills all 64 bytes; the context takes no more input afterwards, so finish
    // is called once, after the last update.
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest.data(), &length);
    return digest;
}

}  // namespace quenmarrow::platform::update
