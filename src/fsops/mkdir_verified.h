// mkdir_verified: a new, empty folder that is provably this process's own. It is
// made under ".quenmarrow-mkdir-{uuid}", checked (type, owner, link count,
// emptiness, birth time), and only then renamed to its name without replacing.
#pragma once

#include <filesystem>
#include <string_view>

#include "error/core_error.h"
#include "fsops/identity.h"
#include "platform/sys/unique_fd.h"

namespace quenmarrow::fsops {

inline constexpr std::string_view kMkdirScratchPrefix = ".quenmarrow-mkdir-";

struct NewDir {
    platform::sys::UniqueFd fd;
    PathIdentity identity;
};

// `final_path` is used in messages only, as text: a path object would split it
// into components for every folder made. The parent folder is not flushed.
Result<NewDir> mkdir_verified(int parent_fd, std::string_view name, std::string_view final_path);

}  // namespace quenmarrow::fsops
