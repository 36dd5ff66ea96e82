// Update reviews: the request that opens one, and the summary sentences shown
// with it. The operations are members of QuenmarrowService (open_update_review,
// update_review, open_update_review_for, bind_reviewed_update,
// validate_reviewed_update, invalidate_update_review_for,
// resolve_update_reviews_except).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "fsops/folder_diff.h"
#include "models/reviews.h"
#include "reviews/review_details.h"

namespace quenmarrow::reviews {

inline constexpr std::string_view kReviewUpdateAgain = "Review this update again";
inline constexpr std::string_view kReviewedUpdateChanged =
    "This skill or its copies changed after you reviewed the update. Review it again.";

struct UpdateReviewRequest {
    UpdateCandidate candidate;
    std::optional<std::int64_t> installed_version;
    std::string skill_id;
    std::string organization_id;
    std::string cloud_skill_id;
    std::string slug;
    std::string reason;  // "content" or "naming"
    std::filesystem::path staged_content;
    bool chosen_revision = false;
};

std::string update_summary(std::string_view title, const UpdateCandidate& candidate,
                           std::optional<std::int64_t> installed_version,
                           const std::optional<fsops::DiffSummary>& diff,
                           const models::LocalUpdateState& state);

}  // namespace quenmarrow::reviews
