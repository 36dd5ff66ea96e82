// The details of the reviews this folder opens, written from plain values.
// Each writer gives a generic value, so the stored keys stand in byte order
// whatever order the fields are declared in. "reviewToken" is never written
// here: the database adds it when it stores the item.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error/core_error.h"
#include "fsops/folder_diff.h"
#include "json/json.h"
#include "models/plan_operation_parts.h"
#include "models/reviews.h"

namespace quenmarrow::reviews {

struct UpdateCandidate {
    std::string revision_id;
    std::string content_hash;
    std::optional<std::int64_t> version;

    bool operator==(const UpdateCandidate&) const = default;
};
constexpr auto json_form(json::Tag<UpdateCandidate>) {
    return json::record("UpdateCandidate", json::field("contentHash", &UpdateCandidate::content_hash),
                        json::field("revisionId", &UpdateCandidate::revision_id),
                        json::field("version", &UpdateCandidate::version))
        .objects_only();
}
Result<UpdateCandidate> read_update_candidate(const json::Value& value);
json::Value write_update_candidate(const UpdateCandidate& candidate);

// Everything an update review's details hold but its token.
struct UpdateReviewDetails {
    UpdateCandidate candidate;
    bool chosen_revision = false;
    std::string cloud_skill_id;
    std::optional<models::DeclaredNameChange> declared_name;
    std::vector<models::UpdateDestination> destinations;
    std::optional<fsops::DiffSummary> diff;
    std::string installed_hash;
    std::optional<std::string> installed_revision_id;
    std::optional<std::int64_t> installed_revision_version;
    std::optional<std::int64_t> installed_version;
    std::string local_hash;
    std::string organization_id;
    std::optional<std::string> pinned_revision_id;
    std::string reason;
    std::string skill_id;
    std::string slug;
    std::string summary;
};
json::Value update_review_details(const UpdateReviewDetails& details);

// A managed copy that was edited here while a change concerned it.
struct CopyLocalChange {
    std::string cloud_revision_hash;
    std::optional<std::string> copied_revision_hash;
    std::optional<models::DeclaredNameChange> declared_name;
    std::optional<fsops::DiffSummary> diff;
    std::optional<std::string> local_hash;
    std::string path;
    std::string placement_id;
    std::string skill_id;
};
json::Value copy_local_change_details(const CopyLocalChange& change);

// The library copy of a skill that was edited here. `summary` is given only
// when the copy cannot be read; it is left out otherwise.
struct LibraryLocalChange {
    std::optional<std::string> candidate_revision_id;
    std::optional<std::int64_t> candidate_revision_version;
    std::string cloud_revision_hash;
    std::optional<fsops::DiffSummary> diff;
    std::optional<std::string> local_hash;
    std::string path;
    std::string skill_id;
    std::optional<std::string> summary;
};
json::Value library_local_change_details(const LibraryLocalChange& change);

// A change of the skill that failed, was interrupted, or was not put back completely.
struct CopyRestoreState {
    std::string path;
    std::string state;  // "restored", "kept_concurrent_change" or "recovery_pending"
};
struct UpdateFailure {
    std::vector<std::string> copies;
    std::vector<CopyRestoreState> copy_states;
    std::string message;
    std::string plan_id;
    std::string plan_kind;
    std::string reason;
    std::string skill_id;
    std::string summary;
    std::string working_state;
};
json::Value update_failed_details(const UpdateFailure& failure);

}  // namespace quenmarrow::reviews
