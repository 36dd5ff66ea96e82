// The reviewed-update check and the cloud restore target, in the form that is
// safe before they can judge anything: an update decided in Review is refused
// as stale, and no cloud restore target is found, so such a plan never applies.
#include "service/quenmarrow_service.h"

namespace quenmarrow::service {

Result<void> QuenmarrowService::validate_reviewed_update(const models::ReviewItem&, std::string_view,
                                                         std::string_view,
                                                         const std::vector<models::PlanOperation>&,
                                                         const std::vector<database::LocalCloudLink>&) {
    return fail("This skill or its copies changed after you reviewed the update. Review it again.");
}

Result<std::optional<models::CloudRestoreTarget>> QuenmarrowService::cloud_restore_target(
    const std::filesystem::path&, const database::LibraryDatabase&, std::string_view, std::string_view,
    const std::optional<RevisionCandidate>&) {
    return std::optional<models::CloudRestoreTarget>();
}

}  // namespace quenmarrow::service
