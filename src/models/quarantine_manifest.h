// QuarantineManifest: "manifest.json" of one quarantine artifact, saying where
// the kept entry came from and why. Every key is always written, absent
// values as null, in the order below.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/json.h"

namespace quenmarrow::models {

// The identity the entry had when it was moved in.
struct QuarantineEntryIdentity {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;

    bool operator==(const QuarantineEntryIdentity&) const = default;
};

constexpr auto json_form(json::Tag<QuarantineEntryIdentity>) {
    return json::record("QuarantineEntryIdentity", json::field("dev", &QuarantineEntryIdentity::dev),
                        json::field("ino", &QuarantineEntryIdentity::ino))
        .objects_only();
}

struct QuarantineManifest {
    std::string artifact_id{};
    std::optional<std::string> plan_id{};
    std::optional<std::string> operation_id{};
    std::optional<std::string> skill_id{};
    std::optional<std::string> agent_id{};
    std::string original_path{};
    std::string reason{};
    std::string created_at{};
    std::optional<std::string> content_hash{};
    std::optional<QuarantineEntryIdentity> entry_identity{};

    bool operator==(const QuarantineManifest&) const = default;
};

constexpr auto json_form(json::Tag<QuarantineManifest>) {
    using M = QuarantineManifest;
    return json::record("QuarantineManifest", json::field("artifactId", &M::artifact_id),
                        json::field("planId", &M::plan_id), json::field("operationId", &M::operation_id),
                        json::field("skillId", &M::skill_id), json::field("agentId", &M::agent_id),
                        json::field("originalPath", &M::original_path), json::field("reason", &M::reason),
                        json::field("createdAt", &M::created_at),
                        json::field("contentHash", &M::content_hash),
                        json::field("entryIdentity", &M::entry_identity))
        .objects_only();
}

}  // namespace quenmarrow::models
