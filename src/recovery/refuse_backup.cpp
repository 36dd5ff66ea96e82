// The review is refreshed, never duplicated, at every later attempt; the
// error is returned whether or not it could be opened.
#include "recovery/refuse_backup.h"

#include <cstdio>

#include "common/utf8.h"
#include "recovery/containment_reviews.h"
#include "recovery/refused_paths.h"
#include "service/shared_operations.h"

namespace quenmarrow::recovery {

namespace {

CoreError blocked(database::LibraryDatabase& database, const std::filesystem::path& path,
                  std::string_view reason, std::string_view summary) {
    const std::string text = common::to_lossy_utf8(path.native());
    // The key holds the path but not the reason, so a later refusal of the same path meets the
    // same key whatever it was refused for.
    auto opened =
        database.open_keyed_review(kContainmentKind, std::nullopt, "backup:" + text,
                                   containment_details(text, std::nullopt, reason, summary), service::now());
    if (!opened)
        std::fprintf(stderr, "Quenmarrow could not report a refused database backup: %s\n",
                     opened.error().message().c_str());
    return CoreError(std::string(summary));
}

}  // namespace

CoreError refuse_backup(database::LibraryDatabase& database, const std::filesystem::path& backup) {
    // The path is refused before the review is tried, so was_refused answers true for it even when
    // the review cannot be opened.
    refuse_record(backup);
    return blocked(database, backup, "database_backup_refused", kBackupRefusedSummary);
}

CoreError refuse_backup(const std::filesystem::path& library_root, const std::filesystem::path& backup) {
    auto database = database::LibraryDatabase::open(library_root);
    if (!database) {
        // The other overload is not reached from here, so the refusal is made in this branch; the
        // error carries the same summary that overload gives.
        refuse_record(backup);
        std::fprintf(stderr, "Quenmarrow could not report a refused database backup: %s\n",
                     database.error().message().c_str());
        return CoreError(std::string(kBackupRefusedSummary));
    }
    return refuse_backup(*database, backup);
}

// Unlike refuse_backup this leaves the refused sets alone: only the review and the error come of
// it.
CoreError refuse_missing_snapshots(database::LibraryDatabase& database, const std::filesystem::path& paths) {
    return blocked(database, paths, "snapshot_backup_missing", kSnapshotsMissingSummary);
}

}  // namespace quenmarrow::recovery
