// Comparison of review lists and the local-change lines made from them.
#include "models/reviews.h"

namespace quenmarrow::models {

// Compares review lists through their JSON form, where item order counts, and condenses a
// qualifying review into a summary.
bool same_reviews(const std::vector<ReviewItem>& a, const std::vector<ReviewItem>& b) {
    return json::to_value(a) == json::to_value(b);
}

std::optional<LocalChangeSummary> local_change_summary_of(const ReviewItem& review) {
    if (review.kind != "local_changes" || !review.skill_id || !review.placement_id) return std::nullopt;
    // The object check precedes the key lookup, and the text check precedes the read, so malformed
    // details give none.
    if (!review.details.is_object()) return std::nullopt;
    auto path = review.details.find("path");
    if (path == review.details.end() || !path->is_string()) return std::nullopt;
    return LocalChangeSummary{review.id, *review.skill_id, *review.placement_id, path->get<std::string>()};
}

}  // namespace quenmarrow::models
