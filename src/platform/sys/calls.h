// The kinds of system call that pass through the seam, and their printable names
// (the names used in recorded call lists and in hook rules).
#pragma once

#include <string_view>

namespace quenmarrow::platform::sys {

enum class Call {
    openat,
    close,
    dup,
    fstat,
    fstatat,
    statx,
    mkdirat,
    renameat,
    renameat2,
    unlinkat,
    fsync,
    fdatasync,
    sync_file_range,
    fchmod,
    ftruncate,
    flock,
    lseek,
    read,
    write,
    symlinkat,
    readlinkat,
    getdents,
    realpath,
    inotify_init1,
    inotify_add_watch,
    inotify_rm_watch,
    eventfd,
    poll,
};

std::string_view call_name(Call call) noexcept;

}  // namespace quenmarrow::platform::sys
