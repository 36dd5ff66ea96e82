// The account's role in each organization, kept on the organization's cloud
// links so that a member's edit of managed fields can be refused offline.
#include "database/cloud_outbox.h"
#include "database/sqlite_transaction.h"
#include "service/quenmarrow_service.h"

namespace quenmarrow::service {

Result<void> QuenmarrowService::remember_organization_roles(
    const std::vector<std::pair<std::string, models::OrganizationRole>>& roles) {
    if (roles.empty()) return {};
    const auto root = QM_TRY(library_root());
    if (!root) return {};
    auto record_roles = [&]() -> Result<void> {
        auto db = QM_TRY(database::LibraryDatabase::open(*root));
        return database::record_each_in_one_transaction(
            db.connection(), roles.size(), [&](std::size_t i) -> Result<void> {
                return database::set_organization_role(db, roles[i].first, roles[i].second);
            },
            database::RecordWrites::OneStatement);
    };
    return with_coordinated_library_mutation(*root, record_roles,
                                             CoordinationSteps{.share_connections = true});
}

}  // namespace quenmarrow::service
