// Turning the seam's errno results into CoreError results: a failed call becomes
// the system error "{English description} (os error {n})".
#pragma once

#include <cerrno>
#include <utility>

#include "error/core_error.h"
#include "platform/sys/sys.h"

namespace quenmarrow::fsops {

namespace sys = platform::sys;
using sys::UniqueFd;

template <class T>
Result<T> os_result(sys::SysResult<T>&& result) {
    if (!result) return fail(CoreError::from_os(result.error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

// A system error that says a read could not be made (the disk, memory, descriptors), as against
// one that describes what is at the path (nothing, a link, a folder, no access).
inline bool is_failed_read(const CoreError& error) {
    const auto number = error.os_error();
    return number && *number != ENOENT && *number != ENOTDIR && *number != EISDIR && *number != ELOOP &&
           *number != ENAMETOOLONG && *number != EACCES && *number != EPERM;
}

}  // namespace quenmarrow::fsops
