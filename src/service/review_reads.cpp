// The review reads that take no library lock: the open list, the open
// local-change reviews, and what a decision on one of them works on. They may
// see the database between two steps of a running change.
#include "database/placements.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"

namespace quenmarrow::service {

Result<std::vector<models::ReviewItem>> QuenmarrowService::reviews() {
    const auto root = QM_TRY(require_library());
    const auto db = QM_TRY(database::LibraryDatabase::open(root));
    return db.list_reviews();
}

Result<std::vector<models::LocalChangeSummary>> QuenmarrowService::local_changes() {
    const auto root = QM_TRY(library_root());
    std::vector<models::LocalChangeSummary> changes;
    if (!root) return changes;
    const auto db = QM_TRY(database::LibraryDatabase::open(*root));
    for (const auto& review : QM_TRY(db.list_reviews()))
        if (auto summary = models::local_change_summary_of(review)) changes.push_back(std::move(*summary));
    return changes;
}

Result<LocalChangeTarget> QuenmarrowService::local_change_target(std::string_view review_id) {
    QM_TRY(validate_identifier(review_id));
    const auto root = QM_TRY(require_library());
    const auto db = QM_TRY(database::LibraryDatabase::open(root));
    auto review = QM_TRY(db.get_review(review_id));
    if (!review || review->kind != "local_changes") return fail("Review item not found");
    if (!review->skill_id) return fail("Review item has no skill");
    if (!review->placement_id) return fail("Review item has no placement");
    std::optional<models::Placement> placement;
    for (auto& candidate : QM_TRY(database::all_placements(db)))
        if (candidate.id == *review->placement_id && candidate.skill_id == *review->skill_id)
            placement = std::move(candidate);
    if (!placement) return fail("Placement not found");
    for (auto& link : QM_TRY(database::local_cloud_links(db)))
        if (link.skill_id == *review->skill_id)
            return LocalChangeTarget{std::move(link), review->id, std::move(*placement)};
    return fail("Only downloaded skills can take the cloud version");
}

}  // namespace quenmarrow::service
