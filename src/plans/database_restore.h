// Putting the library database back to a transaction's verified backup,
// exactly once per transaction, without losing the journal rows and staging
// manifests written since the backup: they are written into the loaded backup
// first, and only then is the whole copied over the live database in one step.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "database/library_database.h"
#include "error/core_error.h"

namespace quenmarrow::plans {

// The rows of the live database that outlive a restore.
struct SavedJournalRows {
    std::vector<database::TransactionAnchors> anchors{};
    std::vector<database::CreatedEntry> entries{};
    std::vector<database::SwapRecordRow> swaps{};
    std::vector<database::StagingManifestRow> manifests{};
};

// On success `database` is a fresh connection to the restored database.
Result<void> restore_database_once(database::LibraryDatabase& database,
                                   const std::filesystem::path& transaction_folder);
// Loads the verified backup, writes `rows` into it with the plan marked restored, and copies it over the live
// one.
Result<void> restore_from_backup_copy(database::LibraryDatabase& database,
                                      const std::filesystem::path& transaction_folder,
                                      const SavedJournalRows& rows, const std::string& plan_id);

}  // namespace quenmarrow::plans
