// The named points of a plan's confirmation at each step that writes, in the
// order a confirmation reaches them. Crash tests end the process at a point;
// `fault_point` steps can also be made to fail there. The started-count points
// are reached once per operation, the rollback points only on a failed apply.
#pragma once

#include <array>
#include <string_view>

#include "error/core_error.h"

namespace quenmarrow::plans {

namespace points {
inline constexpr std::string_view kClaimed = "confirm.claimed";
inline constexpr std::string_view kRecoveryFolderCreated = "recovery.folder_created";
inline constexpr std::string_view kRecoveryAnchorsWritten = "recovery.anchors_written";
inline constexpr std::string_view kRecoveryBackupCreated = "recovery.backup_created";
inline constexpr std::string_view kRecoveryBackupWritten = "recovery.backup_written";
inline constexpr std::string_view kRecoveryBackupAnchored = "recovery.backup_anchored";
inline constexpr std::string_view kRecoverySnapshotsTaken = "recovery.snapshots_taken";
inline constexpr std::string_view kRecoveryStartedAnchored = "recovery.started_anchored";
inline constexpr std::string_view kRecoveryStartedWritten = "recovery.started_written";
inline constexpr std::string_view kRecoveryJournalAnchored = "recovery.journal_anchored";
inline constexpr std::string_view kRecoveryJournalWritten = "recovery.journal_written";
inline constexpr std::string_view kApplyStartedAnchored = "apply.started_anchored";
inline constexpr std::string_view kApplyStartedWritten = "apply.started_written";
inline constexpr std::string_view kCommitBuildCreated = "commit_revision.build_created";
inline constexpr std::string_view kCommitBuildFilled = "commit_revision.build_filled";
inline constexpr std::string_view kCommitRevisionInstalled = "commit_revision.revision_installed";
inline constexpr std::string_view kCommitLibraryCopyWritten = "commit_revision.library_copy_written";
inline constexpr std::string_view kCommitCurrentWritten = "commit_revision.current_written";
inline constexpr std::string_view kCommitRecorded = "commit_revision.recorded";
inline constexpr std::string_view kPlacementRecorded = "apply.placement_recorded";
inline constexpr std::string_view kOperationsApplied = "atomic_apply.operations_applied";
inline constexpr std::string_view kAppliedAnchored = "atomic_apply.applied_anchored";
inline constexpr std::string_view kAppliedWritten = "atomic_apply.applied_written";
inline constexpr std::string_view kRollbackMarked = "rollback.marked";
inline constexpr std::string_view kRollbackSnapshotsRestored = "rollback.snapshots_restored";
inline constexpr std::string_view kRollbackDatabaseRestored = "rollback.database_restored";
inline constexpr std::string_view kFinished = "confirm.finished";
inline constexpr std::string_view kStagingCleaned = "confirm.staging_cleaned";
inline constexpr std::string_view kRetired = "confirm.retired";
// Reached before each entry made in a transaction folder is registered.
inline constexpr std::string_view kEntryRegistering = "created_entries.registering";
}  // namespace points

inline constexpr std::array kConfirmPoints = {
    points::kClaimed,
    points::kRecoveryFolderCreated,
    points::kRecoveryAnchorsWritten,
    points::kRecoveryBackupCreated,
    points::kRecoveryBackupWritten,
    points::kRecoveryBackupAnchored,
    points::kRecoverySnapshotsTaken,
    points::kRecoveryStartedAnchored,
    points::kRecoveryStartedWritten,
    points::kRecoveryJournalAnchored,
    points::kRecoveryJournalWritten,
    points::kApplyStartedAnchored,
    points::kApplyStartedWritten,
    points::kCommitBuildCreated,
    points::kCommitBuildFilled,
    points::kCommitRevisionInstalled,
    points::kCommitLibraryCopyWritten,
    points::kCommitCurrentWritten,
    points::kCommitRecorded,
    points::kPlacementRecorded,
    points::kOperationsApplied,
    points::kAppliedAnchored,
    points::kAppliedWritten,
    points::kFinished,
    points::kStagingCleaned,
    points::kRetired,
};
inline constexpr std::array kRollbackPoints = {
    points::kRollbackMarked,
    points::kRollbackSnapshotsRestored,
    points::kRollbackDatabaseRestored,
};

// Ends the process or fails the step when a test asked for it at this point.
Result<void> reach_point(std::string_view name);

}  // namespace quenmarrow::plans
