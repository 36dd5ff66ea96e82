// The confirmation of an automatic update. The links are re-read under the
// same hold of the coordination that confirms, so nothing can pin the skill or
// change its download between the look and the apply.
#include <algorithm>

#include "database/cloud_links.h"
#include "database/connection_reuse.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"

namespace quenmarrow::service {
namespace {

bool still_as_expected(const std::vector<database::LocalCloudLink>& links,
                       const ExpectedLinkState& expected) {
    return std::any_of(links.begin(), links.end(), [&](const database::LocalCloudLink& link) {
        return link.skill_id == expected.local_skill_id && !link.pinned_revision_id &&
               link.downloaded_hash == expected.downloaded_hash;
    });
}

}  // namespace

Result<std::optional<models::ConfirmResult>> QuenmarrowService::confirm_automatic_update(
    std::string_view plan_id, const std::vector<ExpectedLinkState>& expected) {
    QM_TRY(validate_identifier(plan_id));
    const auto root = QM_TRY(require_library());
    return with_coordinated_library_mutation(
        root,
        [&]() -> Result<std::optional<models::ConfirmResult>> {
            const auto links = [&]() -> Result<std::vector<database::LocalCloudLink>> {
                auto database = QM_TRY(database::LibraryDatabase::open(root));
                return database::local_cloud_links(database);
            }();
            if (!links) return fail(links.error());
            const bool unchanged =
                std::all_of(expected.begin(), expected.end(),
                            [&](const ExpectedLinkState& entry) { return still_as_expected(*links, entry); });
            if (!unchanged) {
                QM_TRY(cancel_plan_locked(root, plan_id));
                return std::optional<models::ConfirmResult>();
            }
            return std::optional(QM_TRY(confirm_plan_locked(root, plan_id)));
        },
        CoordinationSteps{.share_connections = true});
}

}  // namespace quenmarrow::service
