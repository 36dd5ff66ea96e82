// Temporary bodies until the staging areas and the rename pause land.
#include "database/library_database.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"

namespace quenmarrow::service {

Result<models::ChangePlan> QuenmarrowService::create_plan_paused(
    const std::filesystem::path&, database::LibraryDatabase& database, std::string_view kind,
    const std::vector<models::PlanOperation>& operations) {
    return database.create_plan(kind, operations, now());
}

Result<void> QuenmarrowService::cancel_plan_locked(const std::filesystem::path& library_root,
                                                   std::string_view plan_id) {
    auto database = QM_TRY(database::LibraryDatabase::open(library_root));
    auto plan = QM_TRY(database.get_plan(plan_id));
    if (!plan) return fail("Change plan not found");
    if (plan->status != models::ChangePlanStatus::Prepared)
        return fail("Only a prepared change plan can be cancelled");
    QM_TRY(database.cancel_plan_with_import_cleanup(plan_id, now(), {}));
    return cleanup_plan_staging(library_root, plan->operations);
}

Result<void> QuenmarrowService::cleanup_plan_staging(const std::filesystem::path&,
                                                     const std::vector<models::PlanOperation>&) {
    return {};
}

}  // namespace quenmarrow::service
