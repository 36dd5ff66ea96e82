// What a library local-change review says about the cloud revision the
// library copy is judged against.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "database/library_database.h"
#include "service/quenmarrow_service.h"

namespace quenmarrow::reviews {

inline constexpr std::string_view kUnreadableLibraryCopy =
    "The library copy of this skill was changed on this computer and cannot be read as a skill right now.";
inline constexpr std::string_view kStalePlan =
    "The skill or its copies changed after this change was prepared. Nothing was changed; prepare it again.";

struct LibraryCandidate {
    std::string cloud_revision_hash;
    std::optional<std::string> candidate_revision_id;
    std::optional<std::int64_t> candidate_revision_version;
    bool operator==(const LibraryCandidate&) const = default;
};

Result<LibraryCandidate> library_candidate(const database::LibraryDatabase& database,
                                           std::string_view skill_id, std::string_view fallback_hash,
                                           const std::optional<service::RevisionCandidate>& candidate);

// The (skill id, content hash) of each operation that writes content into a library copy, in plan order.
std::vector<std::pair<std::string, std::string>> content_operations(
    const std::vector<models::PlanOperation>& operations);

}  // namespace quenmarrow::reviews
