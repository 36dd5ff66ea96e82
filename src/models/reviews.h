// Review records: review items as the front end lists them, the recorded
// state of a skill's installed content and managed copies, the cloud side of a
// restore, and the local-change lines of an update check. Equality of the
// recorded state is order-sensitive: it is how staleness is detected.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace quenmarrow::models {

// Made only from a review row; never read from JSON. `details` is a generic
// value, so it is written with its keys sorted.
struct ReviewItem {
    std::string id;
    std::string kind;
    std::optional<std::string> skill_id;
    std::optional<std::string> placement_id;
    json::Value details = json::Value::object();
    std::string status;
    std::string created_at;

    bool operator==(const ReviewItem&) const = default;
};
constexpr auto json_form(json::Tag<ReviewItem>) {
    return json::record(
        "ReviewItem", json::field("id", &ReviewItem::id), json::field("kind", &ReviewItem::kind),
        json::field("skillId", &ReviewItem::skill_id), json::field("placementId", &ReviewItem::placement_id),
        json::field("details", &ReviewItem::details), json::field("status", &ReviewItem::status),
        json::field("createdAt", &ReviewItem::created_at));
}

struct UpdateDestination {
    std::string placement_id;
    std::string agent_id;
    std::string path;
    std::optional<std::string> hash;  // none: no folder at the path
    bool local_edits = false;

    bool operator==(const UpdateDestination&) const = default;
};
constexpr auto json_form(json::Tag<UpdateDestination>) {
    using D = UpdateDestination;
    return json::record("UpdateDestination", json::field("placementId", &D::placement_id),
                        json::field("agentId", &D::agent_id), json::field("path", &D::path),
                        json::field("hash", &D::hash), json::field("localEdits", &D::local_edits))
        .objects_only();
}

struct LocalUpdateState {
    std::string installed_hash;
    std::string local_hash;
    std::vector<UpdateDestination> destinations;  // sorted by placement id by the producer
    std::optional<std::string> pinned_revision_id;
    std::optional<std::string> installed_revision_id;
    std::optional<std::int64_t> installed_revision_version;

    bool operator==(const LocalUpdateState&) const = default;
};
constexpr auto json_form(json::Tag<LocalUpdateState>) {
    using S = LocalUpdateState;
    return json::record("LocalUpdateState", json::field("installedHash", &S::installed_hash),
                        json::field("localHash", &S::local_hash),
                        json::field("destinations", &S::destinations),
                        json::field("pinnedRevisionId", &S::pinned_revision_id),
                        json::field("installedRevisionId", &S::installed_revision_id),
                        json::field("installedRevisionVersion", &S::installed_revision_version))
        .objects_only();
}

enum class RestoreCopyAction { Replace, Recreate, KeepLocalEdits };
constexpr auto json_form(json::Tag<RestoreCopyAction>) {
    return json::enumeration<RestoreCopyAction>("replace", "recreate", "keep_local_edits");
}

struct RestoreCopy {
    std::string placement_id;
    std::string agent_id;
    std::optional<std::string> project_id;  // never written as null
    std::string path;
    RestoreCopyAction action = RestoreCopyAction::Replace;

    bool operator==(const RestoreCopy&) const = default;
};
constexpr auto json_form(json::Tag<RestoreCopy>) {
    return json::record("RestoreCopy", json::field("placementId", &RestoreCopy::placement_id),
                        json::field("agentId", &RestoreCopy::agent_id),
                        json::omitted("projectId", &RestoreCopy::project_id),
                        json::field("path", &RestoreCopy::path), json::field("action", &RestoreCopy::action))
        .objects_only();
}

struct CloudRestoreTarget {
    std::string cloud_revision_id;
    std::optional<std::int64_t> cloud_revision_version;
    std::optional<std::int64_t> replaced_version;
    std::vector<RestoreCopy> copies;

    bool operator==(const CloudRestoreTarget&) const = default;
};
constexpr auto json_form(json::Tag<CloudRestoreTarget>) {
    using T = CloudRestoreTarget;
    return json::record("CloudRestoreTarget", json::field("cloudRevisionId", &T::cloud_revision_id),
                        json::field("cloudRevisionVersion", &T::cloud_revision_version),
                        json::field("replacedVersion", &T::replaced_version),
                        json::field("copies", &T::copies))
        .objects_only();
}

struct LocalChangeSummary {
    std::string review_id;
    std::string skill_id;
    std::string placement_id;
    std::string path;

    bool operator==(const LocalChangeSummary&) const = default;
};
constexpr auto json_form(json::Tag<LocalChangeSummary>) {
    using L = LocalChangeSummary;
    return json::record("LocalChangeSummary", json::field("reviewId", &L::review_id),
                        json::field("skillId", &L::skill_id), json::field("placementId", &L::placement_id),
                        json::field("path", &L::path));
}

// Review lists compare as generic values (how the watcher decides to push).
bool same_reviews(const std::vector<ReviewItem>& a, const std::vector<ReviewItem>& b);

// The summary of a "local_changes" review that has a skill, a placement and a
// text "path" in its details; none for any other review.
std::optional<LocalChangeSummary> local_change_summary_of(const ReviewItem& review);

}  // namespace quenmarrow::models
