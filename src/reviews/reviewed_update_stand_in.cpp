// Stand-in for the reviewed-update check until the imports' own lands: a
// decision on an outside edit holds, every other review is refused as stale.
#include "service/quenmarrow_service.h"

namespace quenmarrow::service {

Result<void> QuenmarrowService::validate_reviewed_update(const models::ReviewItem& review, std::string_view,
                                                         std::string_view,
                                                         const std::vector<models::PlanOperation>&,
                                                         const std::vector<database::LocalCloudLink>&) {
    if (review.kind == "external_change") return {};
    return fail("This skill or its copies changed after you reviewed the update. Review it again.");
}

}  // namespace quenmarrow::service
