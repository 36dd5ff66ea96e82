// The syscall seam: every file-system call of the core goes through these thin
// wrappers, which return the value or the errno and never touch the global errno
// contract of callers. When no test hook is installed a call costs one relaxed
// atomic load more than the bare system call. Names holding a NUL byte fail with
// EINVAL before any call is made.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/unique_fd.h"

namespace quenmarrow::platform::sys {

// A value, or the errno of the failed call.
template <class T>
using SysResult = std::expected<T, int>;

inline std::unexpected<int> sys_error(int error_number) { return std::unexpected(error_number); }

struct DirEntry {
    std::string name;    // raw bytes as the file system stores them
    unsigned char type;  // DT_* as reported; DT_UNKNOWN when the file system does not say
};

SysResult<UniqueFd> openat(int dirfd, std::string_view path, int flags, mode_t mode = 0);
SysResult<UniqueFd> dup_cloexec(int fd);
SysResult<void> close(int fd);

SysResult<struct stat> fstat(int fd);
SysResult<struct stat> fstatat(int dirfd, std::string_view path, int flags);
SysResult<struct statx> statx(int dirfd, std::string_view path, int flags, unsigned mask);

SysResult<void> mkdirat(int dirfd, std::string_view path, mode_t mode);
// The plain rename, which replaces an existing target.
SysResult<void> renameat(int old_dirfd, std::string_view old_path, int new_dirfd, std::string_view new_path);
// renameat2 exactly as the kernel answers it; fsops maps EINVAL for flags it relies on.
SysResult<void> renameat2(int old_dirfd, std::string_view old_path, int new_dirfd, std::string_view new_path,
                          unsigned flags);
SysResult<void> unlinkat(int dirfd, std::string_view path, int flags);

SysResult<void> fsync(int fd);
SysResult<void> fdatasync(int fd);
// Starts or waits for write-back of a byte range (Linux sync_file_range); a range
// of length 0 reaches to the end of the file. It flushes no metadata and no cache.
SysResult<void> sync_file_range(int fd, off_t offset, off_t length, unsigned flags);
SysResult<void> fchmod(int fd, mode_t mode);
SysResult<void> ftruncate(int fd, off_t length);
SysResult<void> flock(int fd, int operation);
SysResult<off_t> lseek(int fd, off_t offset, int whence);

// One read or write call: may be short; EINTR is returned to the caller as is.
SysResult<std::size_t> read(int fd, void* buffer, std::size_t size);
SysResult<std::size_t> write(int fd, const void* buffer, std::size_t size);
// Writes every byte, retrying short writes and EINTR.
SysResult<void> write_all(int fd, std::string_view bytes);

SysResult<void> symlinkat(std::string_view target, int dirfd, std::string_view link_path);
// The whole content of the link, however long.
SysResult<std::string> readlinkat(int dirfd, std::string_view path);

// Every entry of the open folder except "." and "..", in the order the system lists
// them, read with getdents64 from the descriptor's current position. Reading stops
// once `max_entries` are read, so a huge folder is never buffered whole.
SysResult<std::vector<DirEntry>> read_dir_entries(int fd, std::size_t max_entries = SIZE_MAX);

// Canonical absolute path with links, "." and ".." resolved.
SysResult<std::string> realpath(std::string_view path);

// The file-change notification calls of the watcher. A watch is added through a
// held folder descriptor ("/proc/self/fd/{n}" names exactly that folder), so no
// path is resolved again between the walk and the watch.
SysResult<UniqueFd> inotify_init1(int flags);
SysResult<int> inotify_add_watch(int inotify_fd, int dir_fd, std::uint32_t mask);
SysResult<void> inotify_rm_watch(int inotify_fd, int watch);
SysResult<UniqueFd> eventfd(unsigned initial, int flags);
// poll(2) as the kernel answers it; EINTR is returned to the caller.
SysResult<int> poll(struct pollfd* fds, std::size_t count, int timeout_ms);

// A named point in product code; tests may end the process here.
void crash_point(std::string_view name);
// A named point at a step that writes: tests may end the process here, or make the step fail.
SysResult<void> fault_point(std::string_view name);

}  // namespace quenmarrow::platform::sys
