// The checks of a reviewed decision and its binding operation. A resolved
// review counts as gone: only an open review with the same token holds.
#include "service/forced_placement.h"

namespace quenmarrow::service {

// A missing review, one that is not open, one without a token and one with another token all get
// the same answer, so the caller learns only that the decision must be made again.
Result<void> ForcedPlacement::check_token(const database::LibraryDatabase& database) const {
    auto review = QM_TRY(database.get_review(review_id));
    if (!review || review->status != "open") return fail(std::string(kReviewedCopyChanged));
    const auto token = database::review_token(review->details);
    if (!token || *token != review_token) return fail(std::string(kReviewedCopyChanged));
    return {};
}

Result<void> ForcedPlacement::check(const database::LibraryDatabase& database,
                                    std::string_view current_hash) const {
    QM_TRY(check_token(database));
    // Without an expected cloud hash, any current hash passes and the token alone decides.
    if (expected_cloud_hash && *expected_cloud_hash != current_hash)
        return fail(std::string(kReviewedCopyChanged));
    return {};
}

// Only copies the decision into the operation; nothing is checked here, so check_token or check
// has to be called separately. Without a candidate, its revision id and version keep their
// defaults.
models::ConfirmReviewedUpdate ForcedPlacement::binding(
    std::string_view skill_id, std::string_view candidate_hash,
    const std::optional<RevisionCandidate>& candidate) const {
    models::ConfirmReviewedUpdate operation;
    operation.skill_id = std::string(skill_id);
    operation.review_id = review_id;
    operation.review_token = review_token;
    operation.candidate_hash = std::string(candidate_hash);
    if (candidate) {
        operation.candidate_revision_id = candidate->revision_id;
        operation.candidate_version = candidate->version;
    }
    operation.reviewed = state;
    return operation;
}

}  // namespace quenmarrow::service
