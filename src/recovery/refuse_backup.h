// Refusal of a database backup that is not the one the program made, and of
// a transaction whose saved copies are gone: a blocking "backup:" review and
// the error that keeps every change failing while the condition holds.
#pragma once

#include <filesystem>
#include <string_view>

#include "database/library_database.h"
#include "error/core_error.h"

namespace quenmarrow::recovery {

inline constexpr std::string_view kBackupRefusedSummary =
    "Quenmarrow cannot finish recovering an interrupted change: its database backup is not the one it made. "
    "Nothing was restored from it, and changes stay blocked until this is resolved.";
inline constexpr std::string_view kSnapshotsMissingSummary =
    "Quenmarrow cannot finish recovering an interrupted change: the copies it saved before the change are "
    "gone. Nothing was restored, and changes stay blocked until this is resolved.";

// Refuses the backup's path, opens or refreshes its review and gives the error that blocks every change.
CoreError refuse_backup(database::LibraryDatabase& database, const std::filesystem::path& backup);
// The same through a connection of its own; a database that cannot be opened only skips the review.
CoreError refuse_backup(const std::filesystem::path& library_root, const std::filesystem::path& backup);
// The "backup:" review of a missing "paths" folder, and its blocking error.
CoreError refuse_missing_snapshots(database::LibraryDatabase& database, const std::filesystem::path& paths);

}  // namespace quenmarrow::recovery
