// The two flagged renames of the layer. A file system that lacks the flags answers
// EINVAL; that is reported as ENOSYS ("Function not implemented"), and there is
// never a fallback to the plain, replacing rename.
#pragma once

#include <string_view>

#include "platform/sys/sys.h"

namespace quenmarrow::fsops {

// Fails with EEXIST when the destination exists.
platform::sys::SysResult<void> rename_noreplace(int from_dir, std::string_view from, int to_dir,
                                                std::string_view to);
// Swaps the two entries atomically; both must exist.
platform::sys::SysResult<void> rename_exchange(int from_dir, std::string_view from, int to_dir,
                                               std::string_view to);

}  // namespace quenmarrow::fsops
