// What an update check stores per seen revision, and the set of skills an
// update is working on. The check's entries share one transaction: each
// autocommit would sync the WAL while every library change waits.
#include "database/sqlite_transaction.h"
#include "plans/journal_support.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"

namespace quenmarrow::service {

Result<void> QuenmarrowService::record_cloud_check(
    const std::vector<database::CloudRevisionObservation>& checks) {
    const auto root = QM_TRY(require_library());
    auto record = [&]() -> Result<void> {
        auto db = QM_TRY(database::LibraryDatabase::open(root));
        return database::record_each_in_one_transaction(
            db.connection(), checks.size(), [&](std::size_t i) -> Result<void> {
                QM_TRY(validate_identifier(checks[i].skill_id));
                QM_TRY(plans::validate_hash(checks[i].content_hash));
                return database::record_cloud_check(db, checks[i]);
            },
            database::RecordWrites::OneStatement);
    };
    return with_coordinated_library_mutation(root, record, CoordinationSteps{.share_connections = true});
}

void QuenmarrowService::mark_updating(const std::vector<std::string>& skill_ids) {
    if (auto updating = updating_skills_.lock())
        for (const auto& id : skill_ids) (*updating)->insert(id);
}

void QuenmarrowService::finish_updating(const std::vector<std::string>& skill_ids) {
    if (auto updating = updating_skills_.lock())
        for (const auto& id : skill_ids) (*updating)->erase(id);
}

}  // namespace quenmarrow::service
