// Putting a transaction's paths back from their snapshots: the journal's side
// entries are cleared first, then, last snapshot first, recorded swaps are
// undone and each snapshot is restored through a journaled move. A path that
// holds neither its snapshot nor the plan's own write is never overwritten.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "error/core_error.h"
#include "models/path_snapshot.h"
#include "models/swap_record.h"
#include "recovery/containment_reviews.h"

namespace quenmarrow::plans {

inline constexpr std::string_view kSavedCopyChanged =
    "The saved copy of this path changed after it was made; it was not put back.";

struct RestoreOutcome {
    std::vector<recovery::RollbackConflict> quarantined{};
    std::vector<std::filesystem::path> left_untouched{};
    std::vector<std::filesystem::path> changed{};
    std::vector<std::string> changed_snapshots{};
    bool incomplete = false;
};

// Original path text -> "restored", "quarantined:{artifact}" or "unresolved".
using SnapshotResolutions = std::map<std::string, std::string>;

Result<RestoreOutcome> restore_snapshots(const std::filesystem::path& library_root,
                                         const std::vector<models::PathSnapshot>& snapshots,
                                         const std::vector<models::SwapRecord>& swaps,
                                         const std::vector<std::filesystem::path>& held_paths,
                                         const std::filesystem::path& transaction_folder);
// Puts one snapshot back at its path, which must be empty.
Result<void> restore_snapshot_journaled(const std::filesystem::path& library_root,
                                        const models::PathSnapshot& snapshot,
                                        const std::filesystem::path& transaction_folder);
// A copy of the backup file at a new name; gives its identity token.
Result<std::string> restore_file_create_new(const std::filesystem::path& backup,
                                            const std::filesystem::path& destination);
// Never fails: anything unreadable is the empty map.
SnapshotResolutions snapshot_resolutions(const std::filesystem::path& transaction_folder);

}  // namespace quenmarrow::plans
