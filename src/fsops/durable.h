// Flushing and durable folder creation. A data flush is fsync retried while
// interrupted (the full flush of this platform); a folder flush is one fsync of
// a descriptor of it. Folders are flushed after their contents.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "error/core_error.h"

namespace quenmarrow::fsops {

Result<void> full_fsync(int fd);

Result<void> sync_dir(const std::filesystem::path& path);
// No parent, or an empty one, needs nothing.
Result<void> sync_parent(const std::filesystem::path& path);
// The old path's parent, then the new one's when the two differ.
Result<void> sync_rename(const std::filesystem::path& from, const std::filesystem::path& to);
// Every regular file and folder of the tree by a descriptor walk that never follows
// a link (sync_tree.cpp); an entry swapped during the walk fails it.
Result<void> sync_tree(const std::filesystem::path& path);
// The folders of the tree alone, by the same walk, for a tree whose every file
// was flushed when it was written (a tree copy flushes each file it makes).
Result<void> sync_folders(const std::filesystem::path& path);

// The ordinary recursive creation by path (links among existing ancestors are followed).
Result<void> create_dir_all(const std::filesystem::path& path, mode_t mode);
// Inside a library root by descriptor without following links; outside by path,
// flushing each new folder and its parent from the top down.
Result<void> create_dir_all_durable(const std::filesystem::path& path);

}  // namespace quenmarrow::fsops
