// The seam's wrappers: check the hooks, make exactly one system call (or the loop
// that its contract names), and return the value or the errno. Names are copied
// into terminated strings; one holding a NUL byte is refused with EINVAL first.
#include "platform/sys/sys.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/sys/hook_dispatch.h"

namespace quenmarrow::platform::sys {
namespace {

using detail::CallArgs;
using detail::check;

// A terminated copy of a name, or EINVAL when the name holds a NUL byte.
SysResult<std::string> c_name(std::string_view name) {
    // An empty name passes; only an embedded NUL is refused, since c_str would end there and the
    // call would act on a shorter path.
    if (name.find('\0') != std::string_view::npos) return sys_error(EINVAL);
    return std::string(name);
}

// Expands to several statements and may return from the calling function, so it belongs at
// function level, never as the sole body of an if. The new variable refers into a local result and
// stays valid until that scope ends.
#define QM_SYS_NAME(var, view)                       \
    auto var##_r = c_name(view);                     \
    if (!var##_r) return sys_error(var##_r.error()); \
    const std::string& var = *var##_r

// Comes after the name checks in the wrappers, so a refused name is neither counted nor recorded.
// Without further arguments CallArgs defaults to no descriptor and no name, and only rules with an
// empty match apply.
#define QM_SYS_HOOK(call, ...) \
    if (int hook_error_ = check(call, CallArgs(__VA_ARGS__)); hook_error_) return sys_error(hook_error_)

SysResult<void> void_result(int rc) {
    if (rc < 0) return sys_error(errno);
    return {};
}

}  // namespace

void UniqueFd::reset(int fd) noexcept {
    // The new value is stored before the old descriptor is closed. Do not pass the descriptor
    // already held: it would be closed and still kept. A held -1 makes no call, so moved-from
    // objects never add to the close count.
    const int old = std::exchange(fd_, fd);
    if (old >= 0) (void)sys::close(old);
}

SysResult<UniqueFd> openat(int dirfd, std::string_view path, int flags, mode_t mode) {
    QM_SYS_NAME(name, path);
    QM_SYS_HOOK(Call::openat, dirfd, path);
    const int fd = ::openat(dirfd, name.c_str(), flags, mode);
    if (fd < 0) return sys_error(errno);
    return UniqueFd(fd);
}

SysResult<UniqueFd> dup_cloexec(int fd) {
    QM_SYS_HOOK(Call::dup, fd);
    // Sets close-on-exec in the same step as the copy, leaving no moment in which a child started
    // by another thread could inherit it. The 0 asks for the lowest free number.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return sys_error(errno);
    return UniqueFd(copy);
}

SysResult<void> close(int fd) {
    QM_SYS_HOOK(Call::close, fd);
    // Linux releases the descriptor even when close reports EINTR: never retry.
    return void_result(::close(fd));
}

SysResult<struct stat> fstat(int fd) {
    QM_SYS_HOOK(Call::fstat, fd);
    struct stat st {};
    if (::fstat(fd, &st) < 0) return sys_error(errno);
    return st;
}

SysResult<struct stat> fstatat(int dirfd, std::string_view path, int flags) {
    QM_SYS_NAME(name, path);
    QM_SYS_HOOK(Call::fstatat, dirfd, path);
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, flags) < 0) return sys_error(errno);
    return st;
}

SysResult<struct statx> statx(int dirfd, std::string_view path, int flags, unsigned mask) {
    QM_SYS_NAME(name, path);
    QM_SYS_HOOK(Call::statx, dirfd, path);
    struct statx st {};
    if (::statx(dirfd, name.c_str(), flags, mask, &st) < 0) return sys_error(errno);
    return st;
}

SysResult<void> mkdirat(int dirfd, std::string_view path, mode_t mode) {
    QM_SYS_NAME(name, path);
    QM_SYS_HOOK(Call::mkdirat, dirfd, path);
    return void_result(::mkdirat(dirfd, name.c_str(), mode));
}

SysResult<void> renameat(int old_dirfd, std::string_view old_path, int new_dirfd, std::string_view new_path) {
    QM_SYS_NAME(from, old_path);
    // Both names are checked before the hook, so a bad target fails without the rename being
    // counted.
    QM_SYS_NAME(to, new_path);
    QM_SYS_HOOK(Call::renameat, old_dirfd, old_path, new_dirfd, new_path);
    return void_result(::renameat(old_dirfd, from.c_str(), new_dirfd, to.c_str()));
}

SysResult<void> renameat2(int old_dirfd, std::string_view old_path, int new_dirfd, std::string_view new_path,
                          unsigned flags) {
    QM_SYS_NAME(from, old_path);
    QM_SYS_NAME(to, new_path);
    QM_SYS_HOOK(Call::renameat2, old_dirfd, old_path, new_dirfd, new_path);
    return void_result(::renameat2(old_dirfd, from.c_str(), new_dirfd, to.c_str(), flags));
}

SysResult<void> unlinkat(int dirfd, std::string_view path, int flags) {
    QM_SYS_NAME(name, path);
    QM_SYS_HOOK(Call::unlinkat, dirfd, path);
    return void_result(::unlinkat(dirfd, name.c_str(), flags));
}

SysResult<void> fsync(int fd) {
    QM_SYS_HOOK(Call::fsync, fd);
    return void_result(::fsync(fd));
}

SysResult<void> fdatasync(int fd) {
    QM_SYS_HOOK(Call::fdatasync, fd);
    return void_result(::fdatasync(fd));
}

SysResult<void> sync_file_range(int fd, off_t offset, off_t length, unsigned flags) {
    QM_SYS_HOOK(Call::sync_file_range, fd);
    return void_result(::sync_file_range(fd, offset, length, flags));
}

SysResult<void> fchmod(int fd, mode_t mode) {
    QM_SYS_HOOK(Call::fchmod, fd);
    return void_result(::fchmod(fd, mode));
}

SysResult<void> ftruncate(int fd, off_t length) {
    QM_SYS_HOOK(Call::ftruncate, fd);
    return void_result(::ftruncate(fd, length));
}

SysResult<void> flock(int fd, int operation) {
    QM_SYS_HOOK(Call::flock, fd);
    return void_result(::flock(fd, operation));
}

SysResult<off_t> lseek(int fd, off_t offset, int whence) {
    QM_SYS_HOOK(Call::lseek, fd);
    const off_t at = ::lseek(fd, offset, whence);
    if (at < 0) return sys_error(errno);
    return at;
}

SysResult<std::size_t> read(int fd, void* buffer, std::size_t size) {
    QM_SYS_HOOK(Call::read, fd);
    // A result of 0 for a non-zero size is end of file and is returned as a value, not an error.
    const ssize_t n = ::read(fd, buffer, size);
    if (n < 0) return sys_error(errno);
    return static_cast<std::size_t>(n);
}

SysResult<std::size_t> write(int fd, const void* buffer, std::size_t size) {
    QM_SYS_HOOK(Call::write, fd);
    const ssize_t n = ::write(fd, buffer, size);
    if (n < 0) return sys_error(errno);
    return static_cast<std::size_t>(n);
}

SysResult<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // Each attempt goes through the seam and counts as a separate write for the rules. If 10
        // bytes are given and 4 are taken, the next round offers the other 6. On an error the
        // bytes already written stay in the file, and the caller is not told how many.
        auto n = sys::write(fd, bytes.data(), bytes.size());
        if (!n) {
            if (n.error() == EINTR) continue;
            return sys_error(n.error());
        }
        // A write that takes nothing would otherwise repeat forever.
        if (*n == 0) return sys_error(EIO);
        bytes.remove_prefix(*n);
    }
    return {};
}

SysResult<void> symlinkat(std::string_view target, int dirfd, std::string_view link_path) {
    QM_SYS_NAME(to, target);
    QM_SYS_NAME(name, link_path);
    // The target goes in the first pair without a descriptor, and the link in the second, where
    // describe looks for it.
    QM_SYS_HOOK(Call::symlinkat, -1, target, dirfd, link_path);
    return void_result(::symlinkat(to.c_str(), dirfd, name.c_str()));
}

SysResult<std::string> readlinkat(int dirfd, std::string_view path) {
    QM_SYS_NAME(name, path);
    QM_SYS_HOOK(Call::readlinkat, dirfd, path);
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(dirfd, name.c_str(), buffer.data(), buffer.size());
        if (n < 0) return sys_error(errno);
        // A full buffer may mean a cut-off link, so only a shorter result is accepted. A link of
        // 300 bytes fills 256, then fits in 512; one of exactly 256 also takes the second round.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

SysResult<std::vector<DirEntry>> read_dir_entries(int fd, std::size_t max_entries) {
    std::vector<DirEntry> entries;
    alignas(8) char buffer[32768];
    while (entries.size() < max_entries) {
        // Inside the loop, so each batch counts as one call, including the last one that reports
        // the end. A small folder read without a limit therefore takes two.
        QM_SYS_HOOK(Call::getdents, fd);
        const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (n < 0) return sys_error(errno);
        if (n == 0) return entries;
        for (long offset = 0; offset < n;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
            offset += entry->d_reclen;
            const std::string_view name(entry->d_name);
            if (name == "." || name == "..") continue;
            // The rest of this batch is dropped although the descriptor has already moved past it,
            // so a later read on this descriptor would not return those entries.
            if (entries.size() == max_entries) break;
            entries.push_back({std::string(name), entry->d_type});
        }
    }
    return entries;
}

SysResult<std::string> realpath(std::string_view path) {
    QM_SYS_NAME(name, path);
    QM_SYS_HOOK(Call::realpath, AT_FDCWD, path);
    // With a null buffer realpath allocates the result with malloc, so it must be given back with
    // free.
    std::unique_ptr<char, decltype(&::free)> resolved(::realpath(name.c_str(), nullptr), &::free);
    if (!resolved) return sys_error(errno);
    return std::string(resolved.get());
}

SysResult<UniqueFd> inotify_init1(int flags) {
    QM_SYS_HOOK(Call::inotify_init1);
    const int fd = ::inotify_init1(flags);
    if (fd < 0) return sys_error(errno);
    return UniqueFd(fd);
}

SysResult<int> inotify_add_watch(int inotify_fd, int dir_fd, std::uint32_t mask) {
    // The rules see the watched folder's path, not the inotify descriptor.
    QM_SYS_HOOK(Call::inotify_add_watch, dir_fd);
    const std::string held = "/proc/self/fd/" + std::to_string(dir_fd);
    const int watch = ::inotify_add_watch(inotify_fd, held.c_str(), mask);
    if (watch < 0) return sys_error(errno);
    return watch;
}

SysResult<void> inotify_rm_watch(int inotify_fd, int watch) {
    QM_SYS_HOOK(Call::inotify_rm_watch, inotify_fd);
    return void_result(::inotify_rm_watch(inotify_fd, watch));
}

SysResult<UniqueFd> eventfd(unsigned initial, int flags) {
    QM_SYS_HOOK(Call::eventfd);
    const int fd = ::eventfd(initial, flags);
    if (fd < 0) return sys_error(errno);
    return UniqueFd(fd);
}

SysResult<int> poll(struct pollfd* fds, std::size_t count, int timeout_ms) {
    // Only the first descriptor is named to the rules, and with a count of 0 the array is not
    // read.
    QM_SYS_HOOK(Call::poll, count > 0 ? fds[0].fd : -1);
    const int ready = ::poll(fds, static_cast<nfds_t>(count), timeout_ms);
    if (ready < 0) return sys_error(errno);
    return ready;
}

void crash_point(std::string_view name) {
    if (!detail::g_hooks_active.load(std::memory_order_relaxed)) [[likely]]
        return;
    detail::dispatch_point(name);
}

SysResult<void> fault_point(std::string_view name) {
    if (!detail::g_hooks_active.load(std::memory_order_relaxed)) [[likely]]
        return {};
    // Zero means that no failing rule covers this reach; exits and callbacks have already run by
    // then.
    if (const int error = detail::dispatch_fault_point(name)) return sys_error(error);
    return {};
}

}  // namespace quenmarrow::platform::sys
