// Temporary bodies until the confirmation and the staging cleanup land.
#include "service/quenmarrow_service.h"

namespace quenmarrow::service {

// Forwards the root and the operations to cleanup_plan_staging and hands back its result, so the
// two share one outcome; the database is not consulted.
Result<void> QuenmarrowService::cleanup_failed_plan(const std::filesystem::path& library_root,
                                                    database::LibraryDatabase&,
                                                    const std::vector<models::PlanOperation>& operations) {
    return cleanup_plan_staging(library_root, operations);
}

Result<void> QuenmarrowService::cleanup_plan_staging(const std::filesystem::path&,
                                                     const std::vector<models::PlanOperation>&) {
    return {};
}

// Gives back a copy of the snapshots in the order they came, with none filtered out; the other
// four arguments have no influence.
Result<std::vector<models::PathSnapshot>> QuenmarrowService::snapshots_to_restore(
    const std::filesystem::path&, const std::vector<models::PlanOperation>&, const std::filesystem::path&,
    const std::vector<models::PathSnapshot>& snapshots, const std::vector<models::SwapRecord>&) {
    return snapshots;
}

}  // namespace quenmarrow::service
