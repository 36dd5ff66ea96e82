// Temporary bodies until the staging areas and the rename pause land.
#include "database/library_database.h"
#include "plans/plan_cancellation.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"

namespace quenmarrow::plans {

// Walks the plan in order and keeps the skill id of each CommitImport whose provisional_identity
// is set. Other operation kinds are skipped, repeated ids are kept, and a plan without such
// imports gives an empty list.
std::vector<std::string> provisional_import_identities(const std::vector<models::PlanOperation>& operations) {
    std::vector<std::string> ids;
    for (const auto& operation : operations)
        if (const auto* commit = std::get_if<models::CommitImport>(&operation);
            commit && commit->provisional_identity)
            ids.push_back(commit->skill_id);
    return ids;
}

Result<void> cleanup_plan_staging(const std::filesystem::path&, const std::vector<models::PlanOperation>&) {
    return {};
}

}  // namespace quenmarrow::plans

namespace quenmarrow::service {

Result<models::ChangePlan> QuenmarrowService::create_plan_paused(
    const std::filesystem::path&, database::LibraryDatabase& database, std::string_view kind,
    const std::vector<models::PlanOperation>& operations) {
    return database.create_plan(kind, operations, now());
}

// Opens the library's database, loads the plan, and cancels it only while its status is Prepared.
// A plan in another state is turned away before anything is written.
Result<void> QuenmarrowService::cancel_plan_locked(const std::filesystem::path& library_root,
                                                   std::string_view plan_id) {
    auto database = QM_TRY(database::LibraryDatabase::open(library_root));
    auto plan = QM_TRY(database.get_plan(plan_id));
    // A failed read has already returned through QM_TRY, so an empty result here means that the id
    // matches no plan.
    if (!plan) return fail(std::string(plans::kPlanNotFound));
    if (plan->status != models::ChangePlanStatus::Prepared)
        return fail(std::string(plans::kOnlyPreparedCancels));
    // The ids come from the operations stored with the plan, not from the caller, so the import
    // cleanup covers exactly what this plan provisionally claimed.
    QM_TRY(database.cancel_plan_with_import_cleanup(plan_id, now(),
                                                    plans::provisional_import_identities(plan->operations)));
    // Reached only after the database call has succeeded, so a failed cancel never gets as far as
    // staging.
    return plans::cleanup_plan_staging(library_root, plan->operations);
}

Result<void> QuenmarrowService::rename_pause(const std::filesystem::path&, database::LibraryDatabase&,
                                             const std::vector<models::PlanOperation>&) {
    return {};
}

}  // namespace quenmarrow::service
