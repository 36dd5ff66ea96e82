// Internal to the seam: the one check every wrapper makes before its system call.
// In production no rule is ever installed and the check is a relaxed atomic load.
#pragma once

#include <atomic>
#include <string_view>

#include "platform/sys/calls.h"

namespace quenmarrow::platform::sys::detail {

extern std::atomic<bool> g_hooks_active;

// The arguments that name what a call touches; fds are -1 and names empty when unused.
struct CallArgs {
    CallArgs(int fd_ = -1, std::string_view name_ = {}, int fd2_ = -1, std::string_view name2_ = {})
        : fd(fd_), name(name_), fd2(fd2_), name2(name2_) {}
    int fd;
    std::string_view name;
    int fd2;
    std::string_view name2;
};

// Runs the rules for this call: returns 0 to let it proceed, or the errno it must fail with.
int dispatch(Call call, const CallArgs& args);

inline int check(Call call, const CallArgs& args) {
    if (!g_hooks_active.load(std::memory_order_relaxed)) [[likely]]
        return 0;
    return dispatch(call, args);
}

void dispatch_point(std::string_view name);
// dispatch_point, then the errno of a failing rule for the point (0: none).
int dispatch_fault_point(std::string_view name);

}  // namespace quenmarrow::platform::sys::detail
