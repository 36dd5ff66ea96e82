// The details of an update review: the writer of its stored object and the
// record the service reads back from the stored text, and the check of a
// presented review token.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/library_database.h"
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

// Everything an update review's details hold but its token, which the database adds.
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
// A generic value, so the stored keys stand in byte order.
json::Value update_review_details(const UpdateReviewDetails& details);

struct UpdateReviewRecord {
    std::string reason;
    bool chosen_revision = false;
    std::string skill_id;
    std::string organization_id;
    std::string cloud_skill_id;
    std::string slug;
    UpdateCandidate candidate;
    std::string review_token;
    std::optional<json::Value> declared_name;  // raw; converted where it is used
    models::LocalUpdateState state;
    std::string review_id;

    // None when the raw value is no name change.
    std::optional<models::DeclaredNameChange> declared_name_change() const;
};
// Reads the stored details text, so a key given twice fails.
Result<UpdateReviewRecord> read_update_review_record(std::string_view details_text, std::string review_id);
// The open review's record; none when it is not open.
Result<std::optional<UpdateReviewRecord>> update_review_record(const database::LibraryDatabase& database,
                                                               const models::ReviewItem& review);

// Exact bytes; no review, a resolved one, or a missing token on either side never matches.
bool review_token_matches(const std::optional<models::ReviewItem>& review,
                          const std::optional<std::string>& presented);

}  // namespace quenmarrow::reviews
