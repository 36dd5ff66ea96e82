// Identity-bound removal of single entries and of whole trees: every entry is
// stat'ed without following a link right before it goes, must be the one the
// caller knows (or the one the identity map recorded), and ends in unlink_bound,
// so an entry swapped in meanwhile is put back, never removed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "error/core_error.h"
#include "fsops/identity.h"
#include "fsops/tree_manifest.h"

namespace quenmarrow::fsops {

// A regular file `name` of the held folder; anything else is the identity-changed message.
Result<void> remove_file_at(int dir_fd, std::string_view name, const PathIdentity& expected,
                            const std::filesystem::path& display);
// An entry of any kind; a folder only when empty.
Result<void> remove_entry_bound(const std::filesystem::path& path, const PathIdentity& expected);

// The whole tree at `path`, each entry only while the map holds it with its current identity.
Result<void> remove_tree_bound(const std::filesystem::path& path, const IdentityMap& map);
// Everything below the open folder `dir_fd`, whose relative path in the map is `prefix`.
Result<void> remove_contents_bound(int dir_fd, const std::filesystem::path& display, const std::string& prefix,
                                   const IdentityMap& map);

}  // namespace quenmarrow::fsops
