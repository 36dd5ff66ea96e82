// The idempotency keys of the requests that change cloud state. A request
// sent again unchanged carries the same key, so the cloud can answer it with
// its first reply; any change to what is sent gives a new key.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace quenmarrow::cloud::upload {

inline constexpr std::string_view kIdempotencyKeyPrefix = "quenmarrow-desktop-";

// "quenmarrow-desktop-{kind}-" and the first 40 hex digits of SHA-256 over the
// parts, each preceded by its byte length as 8 bytes big-endian (so no two
// lists of parts hash the same bytes).
std::string write_idempotency_key(std::string_view kind, std::initializer_list<std::string_view> parts);

// The row id and the first 16 characters of the committed content hash.
std::string revision_idempotency_key(std::string_view row_id, std::string_view content_hash);
// `generation` is the link's metadata generation, 0 without a link.
std::string metadata_idempotency_key(std::string_view skill_id, std::int64_t generation,
                                     std::string_view body);
std::string favorite_idempotency_key(std::string_view skill_id, std::int64_t generation,
                                     std::string_view updated_at, std::string_view body);

}  // namespace quenmarrow::cloud::upload
