// The snapshots a confirmed plan takes of every path it will change, into the
// transaction's "paths" folder ("{n}-directory", "{n}-file"), and the small
// readers of a snapshot: the state it describes, whether its copy is still the
// one that was made, and whether a folder can be recreated from a revision.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/core_error.h"
#include "fsops/held_dir.h"
#include "models/path_snapshot.h"
#include "models/plan_operation_parts.h"

namespace quenmarrow::plans {

// (absolute path, what the plan means to leave there), in path order.
using SnapshotTarget = std::pair<std::filesystem::path, models::SnapshotIntent>;
using SnapshotTargets = std::vector<SnapshotTarget>;

// One entry the snapshotting made: absolute path, identity token, is a folder.
struct CreatedPath {
    std::filesystem::path path{};
    std::string identity{};
    bool is_dir = false;

    bool operator==(const CreatedPath&) const = default;
};

// One snapshot per target in target order; `created` is appended to also when the call fails.
Result<std::vector<models::PathSnapshot>> snapshot_paths_recording(const SnapshotTargets& targets,
                                                                   const std::filesystem::path& snapshot_root,
                                                                   std::vector<CreatedPath>& created);
Result<fsops::HeldDir> held_snapshot_root(const std::filesystem::path& snapshot_root,
                                          std::vector<CreatedPath>& created);

Result<models::PathPrecondition> snapshot_as_precondition(const models::PathSnapshot& snapshot);
bool snapshot_backup_verified(const models::PathSnapshot& snapshot);
// The folder holds nothing the stored revision with this hash cannot give back.
bool reproducible_tree(const std::filesystem::path& folder, std::string_view content_hash);

}  // namespace quenmarrow::plans
