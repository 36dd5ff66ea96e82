// The record the service reads back from an update review's stored details
// text, and the check of a presented review token.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/library_database.h"
#include "error/core_error.h"
#include "json/json.h"
#include "models/plan_operation_parts.h"
#include "models/reviews.h"
#include "reviews/review_details.h"

namespace quenmarrow::reviews {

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
