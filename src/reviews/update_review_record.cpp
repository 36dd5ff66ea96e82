/*
 * Turns the details text stored with an update review back into a typed record, and checks a
 * presented token against the stored one. The text is parsed into a flat private struct, then
 * moved into the record, where six of its keys are regrouped as the nested local state. The review
 * id comes from the caller, not from the text. The token check takes a shorter path: it reads the
 * review's details value directly, so it does not depend on the whole record being readable.
 */
#include "reviews/update_review_record.h"

namespace quenmarrow::reviews {
namespace {

// The stored object as read: the local state's keys stand flat beside the others.
struct StoredUpdateReview {
    std::string reason;
    bool chosen_revision = false;
    std::string skill_id;
    std::string organization_id;
    std::string cloud_skill_id;
    std::string slug;
    UpdateCandidate candidate;
    std::string review_token;
    // Kept as raw JSON so that a value of an unexpected shape does not make the whole record
    // unreadable; declared_name_change converts it on demand.
    std::optional<json::Value> declared_name;
    std::string installed_hash;
    std::string local_hash;
    std::vector<models::UpdateDestination> destinations;
    std::optional<std::string> pinned_revision_id;
    std::optional<std::string> installed_revision_id;
    std::optional<std::int64_t> installed_revision_version;
};
// Fields stand in the order the required keys are checked.
constexpr auto json_form(json::Tag<StoredUpdateReview>) {
    using S = StoredUpdateReview;
    // Four keys, reason, chosenRevision, slug and reviewToken, are defaulted: text without them
    // still reads, with an empty string or false in their place.
    return json::record(
               "UpdateReviewRecord", json::defaulted("reason", &S::reason),
               json::defaulted("chosenRevision", &S::chosen_revision), json::field("skillId", &S::skill_id),
               json::field("organizationId", &S::organization_id),
               json::field("cloudSkillId", &S::cloud_skill_id), json::defaulted("slug", &S::slug),
               json::field("candidate", &S::candidate), json::defaulted("reviewToken", &S::review_token),
               json::field("declaredName", &S::declared_name),
               json::field("installedHash", &S::installed_hash), json::field("localHash", &S::local_hash),
               json::field("destinations", &S::destinations),
               json::field("pinnedRevisionId", &S::pinned_revision_id),
               json::field("installedRevisionId", &S::installed_revision_id),
               json::field("installedRevisionVersion", &S::installed_revision_version))
        .objects_only();
}

}  // namespace

std::optional<models::DeclaredNameChange> UpdateReviewRecord::declared_name_change() const {
    if (!declared_name) return std::nullopt;
    auto change = json::read_value<models::DeclaredNameChange>(*declared_name);
    // A value that does not convert gives the same answer as an absent one, so callers cannot tell
    // the two apart.
    if (!change) return std::nullopt;
    return *change;
}

Result<UpdateReviewRecord> read_update_review_record(std::string_view details_text, std::string review_id) {
    auto stored = QM_TRY(json::read_text<StoredUpdateReview>(details_text));
    return UpdateReviewRecord{
        .reason = std::move(stored.reason),
        .chosen_revision = stored.chosen_revision,
        .skill_id = std::move(stored.skill_id),
        .organization_id = std::move(stored.organization_id),
        .cloud_skill_id = std::move(stored.cloud_skill_id),
        .slug = std::move(stored.slug),
        .candidate = std::move(stored.candidate),
        .review_token = std::move(stored.review_token),
        .declared_name = std::move(stored.declared_name),
        .state =
            models::LocalUpdateState{
                .installed_hash = std::move(stored.installed_hash),
                .local_hash = std::move(stored.local_hash),
                .destinations = std::move(stored.destinations),
                .pinned_revision_id = std::move(stored.pinned_revision_id),
                .installed_revision_id = std::move(stored.installed_revision_id),
                .installed_revision_version = stored.installed_revision_version,
            },
        .review_id = std::move(review_id),
    };
}

Result<std::optional<UpdateReviewRecord>> update_review_record(const database::LibraryDatabase& database,
                                                               const models::ReviewItem& review) {
    auto text = QM_TRY(database.review_details_text(review.id));
    // Missing text is a successful empty answer, while text that is present but unreadable is an
    // error from the next line.
    if (!text) return std::optional<UpdateReviewRecord>();
    return std::optional(QM_TRY(read_update_review_record(*text, review.id)));
}

bool review_token_matches(const std::optional<models::ReviewItem>& review,
                          const std::optional<std::string>& presented) {
    // An empty presented token is refused before any comparison, and so is a review with any
    // status other than open.
    if (!review || review->status != "open" || !presented || presented->empty()) return false;
    const auto stored = database::review_token(review->details);
    return stored && !stored->empty() && *stored == *presented;
}

}  // namespace quenmarrow::reviews
