/*
 * Derives keys purely from the arguments, with no clock or random input, which is what lets a
 * repeated request carry the same key. Metadata and favourite keys hash all their parts; the
 * revision key joins its two inputs as readable text.
 */
#include "cloud/upload/idempotency_keys.h"

#include "common/sha256.h"

namespace quenmarrow::cloud::upload {

namespace {

constexpr std::size_t kDigestDigits = 40;

// Filled from the last byte backwards: 300 (0x012C) becomes six zero bytes, then 01 and 2C.
std::string big_endian_length(std::uint64_t length) {
    std::string bytes(8, '\0');
    for (int i = 7; i >= 0; --i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<char>(length & 0xFF);
        length >>= 8;
    }
    return bytes;
}

}  // namespace

std::string write_idempotency_key(std::string_view kind, std::initializer_list<std::string_view> parts) {
    common::Sha256 hasher;
    for (std::string_view part : parts) {
        // The lengths keep {"ab", "c"} and {"a", "bc"} apart, which would otherwise both hash
        // "abc".
        hasher.update(big_endian_length(part.size()));
        hasher.update(part);
    }
    std::string key(kIdempotencyKeyPrefix);
    key += kind;
    key += '-';
    key += hasher.finish_hex().substr(0, kDigestDigits);
    return key;
}

std::string revision_idempotency_key(std::string_view row_id, std::string_view content_hash) {
    std::string key(kIdempotencyKeyPrefix);
    key += row_id;
    key += '-';
    // A hash shorter than 16 characters is taken whole.
    key += content_hash.substr(0, 16);
    return key;
}

std::string metadata_idempotency_key(std::string_view skill_id, std::int64_t generation,
                                     std::string_view body) {
    // The temporary from to_string lives until the call returns, so the view of it stays valid
    // while hashing.
    return write_idempotency_key("metadata", {skill_id, std::to_string(generation), body});
}

std::string favorite_idempotency_key(std::string_view skill_id, std::int64_t generation,
                                     std::string_view updated_at, std::string_view body) {
    return write_idempotency_key("favorite", {skill_id, std::to_string(generation), updated_at, body});
}

}  // namespace quenmarrow::cloud::upload
