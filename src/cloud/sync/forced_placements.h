// The reviewed state a decision in Review is bound to, built from what the
// review showed: one builder per kind of decision. Pure.
#pragma once

#include <string>

#include "reviews/update_review_record.h"
#include "service/decision_records.h"

namespace quenmarrow::cloud::sync {

// Applying a reviewed update: bound to the record's state and its candidate's hash.
service::ForcedPlacement update_review_placement(const reviews::UpdateReviewRecord& record);

// Deciding a local change; `placement_id` is empty for the library copy.
service::ForcedPlacement local_change_placement(const service::ReviewedLocalChange& change,
                                                std::string review_id, std::string placement_id);

}  // namespace quenmarrow::cloud::sync
