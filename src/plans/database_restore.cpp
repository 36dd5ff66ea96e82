// The online backup commits on the live database only at its end, so a stop
// leaves it untouched with its rows, or restored with the rows and the flag.
#include "plans/database_restore.h"

#include <cstdio>

#include "common/utf8.h"
#include "fsops/identities.h"
#include "plans/backup_copy.h"
#include "plans/journal_support.h"
#include "plans/record_files.h"
#include "plans/transaction_folder.h"
#include "platform/sys/sys.h"
#include "recovery/refused_paths.h"
#include "service/path_guards.h"
#include "service/shared_operations.h"

namespace quenmarrow::plans {

namespace sys = platform::sys;

// Every fallible step before restore_from_database works towards the loaded copy, so an error
// there returns before the copy over `database` begins.
Result<void> restore_from_backup_copy(database::LibraryDatabase& database,
                                      const std::filesystem::path& transaction_folder,
                                      const SavedJournalRows& rows, const std::string& plan_id) {
    auto copy = QM_TRY(BackupCopy::make(database, transaction_folder));
    auto loaded = QM_TRY(BackupCopy::load(std::move(copy), database, transaction_folder / "database.sqlite"));
    sys::crash_point("database_restore.copy_loaded");
    QM_TRY(loaded.reinsert_after_restore(rows.anchors, rows.entries, rows.swaps, plan_id, rows.manifests));
    sys::crash_point("database_restore.rows_written");
    QM_TRY(database.restore_from_database(loaded));
    sys::crash_point("database_restore.restored");
    return {};
}

// Whether the restore was already done is read from the plan's anchors row when there is one, and
// from the marker file otherwise. On success the caller's `database` has been replaced, so nothing
// obtained from the old connection should be kept across this call.
Result<void> restore_database_once(database::LibraryDatabase& database,
                                   const std::filesystem::path& transaction_folder) {
    const std::string plan_id = transaction_folder.filename().native();
    if (plan_id.empty() || !common::is_valid_utf8(plan_id))
        return fail("Recovery transaction has an invalid name");
    auto anchors = QM_TRY(database.transaction_anchors(plan_id));
    // An abandoned transaction is skipped as well. A row with neither flag goes on to the restore
    // even if a marker file exists, because the row decides.
    if (anchors && (anchors->database_restored || anchors->abandoned)) return {};
    const auto marker = transaction_folder / "database-restored.json";
    if (!anchors && record_read(marker)) return {};
    const auto backup = transaction_folder / "database.sqlite";
    if (auto root = QM_TRY(service::validated_test_root()))
        QM_TRY(service::guard_path_against(*root, backup));

    // The rows are read for the whole library, not just for this plan: the restore replaces the
    // entire database, and the records of other transactions would otherwise fall back to their
    // state at the backup.
    SavedJournalRows rows;
    rows.anchors = QM_TRY(database.all_transaction_anchors());
    rows.entries = QM_TRY(database.created_entries(std::nullopt));
    rows.swaps = QM_TRY(database.swap_records(std::nullopt));
    rows.manifests = QM_TRY(database.all_staging_manifests());
    sys::crash_point("database_restore.rows_saved");
    QM_TRY(restore_from_backup_copy(database, transaction_folder, rows, plan_id));

    // The library root is derived from the folder, so its shape is checked: for
    // L/Staging/Transactions/p the database is reopened at L.
    const auto transactions = transaction_folder.parent_path();
    const auto staging = transactions.parent_path();
    if (transactions.filename() != "Transactions" || staging.filename() != "Staging" ||
        !staging.has_parent_path())
        return fail("Recovery transaction is outside library staging");
    database = QM_TRY(database::LibraryDatabase::open(staging.parent_path()));
    sys::crash_point("database_restore.reopened");

    // Wrapped in a lambda so that a failure lands in `marked` instead of leaving the function: the
    // database is already restored, and the code below decides whether the failure matters.
    auto marked = [&]() -> Result<void> {
        QM_TRY(note_database_files(transaction_folder));
        if (record_read(marker)) return {};
        QM_TRY(create_json_record(marker, service::now()));
        sys::crash_point("database_restore.marked");
        return {};
    }();
    if (marked) return {};
    // `anchors` still holds what was read before the restore. Without a row the marker is what a
    // later call relies on to avoid a second restore, so failing to write it is an error. With a
    // row that has a root identity, the failure is only printed.
    if (!anchors || !anchors->root_identity) return marked;
    std::fprintf(stderr, "Quenmarrow could not copy the database restore to disk: %s\n",
                 marked.error().message().c_str());
    // A marker that exists although marking failed is reported as a leftover; if none can be
    // identified there is nothing to report.
    if (auto present = fsops::identity_token(marker); present && *present)
        recovery::report_leftover_once(staging.parent_path(), marker);
    return {};
}

}  // namespace quenmarrow::plans
