// The upload queue as the outbox pass reads and settles it: the rows, their
// outcomes, the guarded delete and the record of an accepted upload. The
// writers run under the library coordination; the read opens the database.
#include "database/cloud_outbox.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"

namespace quenmarrow::service {

Result<std::vector<database::CloudOutboxRow>> QuenmarrowService::cloud_outbox() {
    const auto root = QM_TRY(library_root());
    if (!root) return std::vector<database::CloudOutboxRow>();
    const auto db = QM_TRY(database::LibraryDatabase::open(*root));
    return database::cloud_outbox(db);
}

Result<void> QuenmarrowService::update_cloud_outbox(std::string_view row_id, std::string_view status,
                                                    const std::optional<std::string>& last_error,
                                                    std::uint32_t attempts_increment) {
    const auto root = QM_TRY(require_library());
    return with_coordinated_library_mutation(root, [&]() -> Result<void> {
        auto db = QM_TRY(database::LibraryDatabase::open(root));
        return database::update_cloud_outbox(db, row_id, status, last_error, attempts_increment, now());
    });
}

Result<void> QuenmarrowService::delete_cloud_outbox_if_generation(const database::CloudOutboxRow& row) {
    QM_TRY(validate_identifier(row.skill_id));
    const auto root = QM_TRY(require_library());
    return with_coordinated_library_mutation(root, [&]() -> Result<void> {
        auto db = QM_TRY(database::LibraryDatabase::open(root));
        return database::delete_cloud_outbox_if_generation(db, row);
    });
}

Result<void> QuenmarrowService::record_cloud_upload(const CloudLinkRecord& record) {
    const auto root = QM_TRY(require_library());
    return with_coordinated_library_mutation(root, [&]() -> Result<void> {
        auto db = QM_TRY(database::LibraryDatabase::open(root));
        return database::record_cloud_upload(db, record);
    });
}

}  // namespace quenmarrow::service
