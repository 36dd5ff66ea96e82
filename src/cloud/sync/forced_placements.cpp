/*
 * Copies the state, ids, token and hashes of a review into the placement that the prepare calls
 * take, so the decision stays tied to what was reviewed.
 */
#include "cloud/sync/forced_placements.h"

namespace quenmarrow::cloud::sync {

// Leaves placement_id and expected_local_hash at their defaults.
service::ForcedPlacement update_review_placement(const reviews::UpdateReviewRecord& record) {
    service::ForcedPlacement placement;
    placement.state = record.state;
    placement.review_id = record.review_id;
    placement.review_token = record.review_token;
    placement.expected_cloud_hash = record.candidate.content_hash;
    return placement;
}

// An absent cloud_revision_hash is passed on as absent, so the placement then carries no expected
// cloud hash from the review.
service::ForcedPlacement local_change_placement(const service::ReviewedLocalChange& change,
                                                std::string review_id, std::string placement_id) {
    service::ForcedPlacement placement;
    placement.state = change.state;
    placement.review_id = std::move(review_id);
    placement.placement_id = std::move(placement_id);
    placement.review_token = change.review_token;
    placement.expected_local_hash = change.local_hash;
    placement.expected_cloud_hash = change.cloud_revision_hash;
    placement.library_copy = change.library_copy;
    return placement;
}

}  // namespace quenmarrow::cloud::sync
