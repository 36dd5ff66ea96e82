// Opening folders: by path through a no-follow descriptor walk from the registered
// root that contains it (outside every root only the last component is guarded),
// by name relative to a folder without following a link, and listing names.
// Below a root a link where a folder is expected is reported as ELOOP.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error/core_error.h"
#include "fsops/identity.h"
#include "platform/sys/sys.h"

namespace quenmarrow::fsops {

using platform::sys::SysResult;
using platform::sys::UniqueFd;

inline constexpr int kDirNoFollowFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The one way of opening a folder by path; the result is the descriptor or an errno.
SysResult<UniqueFd> open_dir_with(const std::filesystem::path& path);

// One no-follow folder open of `name` relative to `dir_fd`; a link gives ELOOP.
SysResult<UniqueFd> open_subdir_nofollow(int dir_fd, std::string_view name);

struct ParentAndName {
    UniqueFd dir;
    std::string name;
};
// Before writing a file by path.
Result<ParentAndName> open_parent(const std::filesystem::path& path);
// Before creating or checking a folder by path.
Result<ParentAndName> open_parent_dir(const std::filesystem::path& path);

struct OpenedDir {
    UniqueFd fd;
    PathIdentity identity;
};
Result<OpenedDir> open_dir_nofollow_at(int dir_fd, std::string_view name);
Result<OpenedDir> open_dir_nofollow(const std::filesystem::path& path);

// Names of the folder's entries as raw bytes, unsorted, without "." and "..";
// read through a second descriptor so the caller's is not repositioned.
Result<std::vector<std::string>> child_names(int dir_fd);

}  // namespace quenmarrow::fsops
