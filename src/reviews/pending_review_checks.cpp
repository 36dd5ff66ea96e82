// The cloud restore target, in the form that is safe before it can judge
// anything: no cloud restore target is found, so such a plan never applies.
#include "service/quenmarrow_service.h"

namespace quenmarrow::service {

Result<std::optional<models::CloudRestoreTarget>> QuenmarrowService::cloud_restore_target(
    const std::filesystem::path&, const database::LibraryDatabase&, std::string_view, std::string_view,
    const std::optional<RevisionCandidate>&) {
    return std::optional<models::CloudRestoreTarget>();
}

}  // namespace quenmarrow::service
