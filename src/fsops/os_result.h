// Turning the seam's errno results into CoreError results: a failed call becomes
// the system error "{English description} (os error {n})".
#pragma once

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

}  // namespace quenmarrow::fsops
