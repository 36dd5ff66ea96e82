// The minisign texts the updater trusts: a public key (comment line, key line)
// and a prehashed signature (comment, signature line, trusted comment, global
// signature), with Ed25519 over the BLAKE2b-512 digest of the file.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quenmarrow::platform::update {

using KeyId = std::array<std::uint8_t, 8>;

struct MinisignKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the line's text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

using Blake2b512 = std::array<std::uint8_t, 64>;

// Lines split at LF with a CR before it dropped; a last line without LF counts.
std::vector<std::string_view> minisign_lines(std::string_view text);

// The key file's text; the error says what is wrong with it.
std::expected<MinisignKey, std::string> parse_minisign_key(std::string_view text);
// The signature file's text; only the prehashed ("ED") form is accepted.
std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text);

// "the package was signed by another key" or "the package signature is invalid".
std::expected<void, std::string> verify_minisign(const MinisignKey& key, const MinisignSignature& signature,
                                                 const Blake2b512& digest);

// Incremental BLAKE2b-512 over the bytes written.
class Blake2bHasher {
public:
    Blake2bHasher();
    ~Blake2bHasher();
    Blake2bHasher(const Blake2bHasher&) = delete;
    Blake2bHasher& operator=(const Blake2bHasher&) = delete;
    void update(std::string_view bytes);
    Blake2b512 finish();

private:
    void* context_;
};

inline constexpr std::string_view kPackageSignedByAnotherKey = "the package was signed by another key";
inline constexpr std::string_view kPackageSignatureInvalid = "the package signature is invalid";

}  // namespace quenmarrow::platform::update
