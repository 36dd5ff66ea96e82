// renameat2 with RENAME_NOREPLACE / RENAME_EXCHANGE and the EINVAL mapping.
#include "fsops/renames.h"

#include <fcntl.h>

#include <cerrno>

namespace quenmarrow::fsops {
namespace {

platform::sys::SysResult<void> flagged(int from_dir, std::string_view from, int to_dir, std::string_view to,
                                       unsigned flags) {
    // A NUL byte is the caller's invalid argument, not a missing feature.
    if (from.find('\0') != std::string_view::npos || to.find('\0') != std::string_view::npos)
        return platform::sys::sys_error(EINVAL);
    auto result = platform::sys::renameat2(from_dir, from, to_dir, to, flags);
    if (!result && result.error() == EINVAL) return platform::sys::sys_error(ENOSYS);
    return result;
}

}  // namespace

platform::sys::SysResult<void> rename_noreplace(int from_dir, std::string_view from, int to_dir,
                                                std::string_view to) {
    return flagged(from_dir, from, to_dir, to, RENAME_NOREPLACE);
}

platform::sys::SysResult<void> rename_exchange(int from_dir, std::string_view from, int to_dir,
                                               std::string_view to) {
    return flagged(from_dir, from, to_dir, to, RENAME_EXCHANGE);
}

}  // namespace quenmarrow::fsops
