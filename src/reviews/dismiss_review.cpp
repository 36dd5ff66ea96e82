// Dismissing a review that asks for no decision: a failure report, or a
// containment report of what recovery kept, left or refused. While recovery
// is blocked (a "backup:" review), the coordination fails before anything here.
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"

namespace quenmarrow::service {

Result<void> QuenmarrowService::dismiss_review(std::string_view review_id) {
    QM_TRY(validate_identifier(review_id));
    const auto root = QM_TRY(require_library());
    return with_coordinated_library_mutation(root, [&]() -> Result<void> {
        auto database = QM_TRY(database::LibraryDatabase::open(root));
        const auto review = QM_TRY(database.get_review(review_id));
        if (!review) return fail("Review item not found");
        if (review->kind != "update_failed" && review->kind != "rollback_conflict")
            return fail("This review needs a decision");
        return database.resolve_review(review_id, now());
    });
}

}  // namespace quenmarrow::service
