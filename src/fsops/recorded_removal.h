// Removing exactly what a recorded copy created: every entry is reached by a
// no-follow walk whose folders must carry recorded identities, and goes only
// while it is provably the recorded one; anything else is skipped and stays.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "error/core_error.h"
#include "fsops/identity.h"

namespace quenmarrow::fsops {

struct RecordedEntry {
    std::string path;  // relative to the recorded tree's root
    std::vector<PathIdentity> identities;
    bool is_dir = false;
};

// Deepest entries first; the root itself stays. Succeeds once the root is proven.
Result<void> remove_recorded_entries(const std::filesystem::path& root, const PathIdentity& root_identity,
                                     const std::vector<RecordedEntry>& entries);
// remove_recorded_entries, then the root; a root that cannot go gives the
// identity-changed message and the root path.
Result<void> remove_recorded_tree(const std::filesystem::path& root, const PathIdentity& root_identity,
                                  const std::vector<RecordedEntry>& entries);

}  // namespace quenmarrow::fsops
