// The proof, before anything is put back, that a recovery journal belongs to
// its transaction and its plan: its snapshots are bound to the paths the plan
// changes (worked out again from the database backup), and each is well formed
// with its copy inside the transaction's own "paths" folder.
#pragma once

#include <filesystem>
#include <vector>

#include "error/core_error.h"
#include "models/path_snapshot.h"
#include "plans/path_snapshots.h"

namespace quenmarrow::plans {

// One snapshot per target with the same intent; missing intents are filled in from the plan.
Result<void> bind_recovery_snapshots_to_plan(const SnapshotTargets& targets,
                                             std::vector<models::PathSnapshot>& snapshots);
Result<void> validate_snapshot_symlink_intent(const std::filesystem::path& library_root,
                                              const models::PathSnapshot& snapshot);

}  // namespace quenmarrow::plans
