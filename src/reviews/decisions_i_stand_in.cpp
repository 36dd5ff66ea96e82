// Temporary bodies for the outside-edit and restore calls that another branch
// builds; dropped when that branch lands.
#include "service/quenmarrow_service.h"

namespace quenmarrow::service {

Result<models::ChangePlan> QuenmarrowService::save_external_change_locked(const std::filesystem::path&,
                                                                          std::string_view) {
    return fail("Saving an outside edit is not available yet");
}

Result<std::optional<models::DeclaredNameChange>> QuenmarrowService::kept_naming(
    const std::filesystem::path&, database::LibraryDatabase&, const std::vector<models::PlanOperation>&,
    std::string_view, std::string_view, std::string_view) {
    return std::optional<models::DeclaredNameChange>{};
}

Result<models::ChangePlan> QuenmarrowService::prepare_restore_locked(
    const std::filesystem::path&, std::string_view, std::string_view,
    const std::optional<database::CloudRevisionInstall>&) {
    return fail("Restoring a revision is not available yet");
}

}  // namespace quenmarrow::service
