// The system's own unfinished durable writes in its record folders: a private
// temporary ".{name}.quenmarrow-write-{uuid}" left by a process that ended
// before the rename. Such a file is removed by identity and counts as neither
// a record nor a refusal; a link, a folder or any other name is not one.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace quenmarrow::recovery {

// ".{name}.quenmarrow-write-{uuid}" with a non-empty name and a canonical version-4 UUID.
bool is_write_temp_name(std::string_view name);

// Discards every such temporary directly in the open folder shown as `folder`.
void discard_unfinished_writes_at(int dir_fd, const std::filesystem::path& folder);
// The same in `folder`, opened without following links.
void discard_unfinished_writes(const std::filesystem::path& folder);

}  // namespace quenmarrow::recovery
