// renameat2 with RENAME_NOREPLACE / RENAME_EXCHANGE and the EINVAL mapping. The
// probe runs only after an EINVAL, so it costs nothing on the ordinary path. Its
// files carry the write probe's name, are made with O_EXCL and removed by
// identity; removal cannot use the flagged renames it is probing, so it is a
// plain unlink of the name just checked.
#include "fsops/renames.h"

#include <fcntl.h>

#include <cerrno>
#include <optional>
#include <string>

#include "common/uuid.h"
#include "fsops/identity.h"
#include "fsops/library_layout.h"

namespace quenmarrow::fsops {
namespace {

namespace sys = platform::sys;

struct ProbeFile {
    std::string name;
    PathIdentity identity;
};

std::optional<ProbeFile> make_probe(int dir_fd) {
    ProbeFile probe{std::string(kWriteProbePrefix) + common::new_uuid_v4(), {}};
    auto fd = sys::openat(dir_fd, probe.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (!fd) return std::nullopt;
    auto st = sys::fstat(fd->get());
    if (!st) {
        (void)sys::unlinkat(dir_fd, probe.name, 0);
        return std::nullopt;
    }
    probe.identity = identity_of(*st);
    return probe;
}

sys::SysResult<void> flagged(int from_dir, std::string_view from, int to_dir, std::string_view to, unsigned flags) {
    // A NUL byte is the caller's invalid argument, not a missing feature.
    if (from.find('\0') != std::string_view::npos || to.find('\0') != std::string_view::npos)
        return sys::sys_error(EINVAL);
    auto result = sys::renameat2(from_dir, from, to_dir, to, flags);
    if (!result && result.error() == EINVAL && rename_flag_works(from_dir, flags) == false)
        return sys::sys_error(ENOSYS);
    return result;
}

}  // namespace

std::optional<bool> rename_flag_works(int dir_fd, unsigned flag) {
    auto first = make_probe(dir_fd);
    if (!first) return std::nullopt;
    std::optional<bool> works;
    if (flag == RENAME_EXCHANGE) {
        if (auto second = make_probe(dir_fd)) {
            auto swapped = sys::renameat2(dir_fd, first->name, dir_fd, second->name, RENAME_EXCHANGE);
            if (swapped) std::swap(first->name, second->name);
            if (swapped || swapped.error() == EINVAL) works = swapped.has_value();
            (void)drop_probe_file(dir_fd, second->name, second->identity);
        }
    } else {
        const std::string moved = std::string(kWriteProbePrefix) + common::new_uuid_v4();
        auto renamed = sys::renameat2(dir_fd, first->name, dir_fd, moved, flag);
        if (renamed) first->name = moved;
        if (renamed || renamed.error() == EINVAL) works = renamed.has_value();
    }
    (void)drop_probe_file(dir_fd, first->name, first->identity);
    return works;
}

sys::SysResult<void> drop_probe_file(int dir_fd, std::string_view name, const PathIdentity& identity) {
    auto st = sys::fstatat(dir_fd, name, AT_SYMLINK_NOFOLLOW);
    if (!st) return sys::sys_error(st.error());
    if (identity_of(*st) != identity) return sys::sys_error(ESTALE);
    return sys::unlinkat(dir_fd, name, 0);
}

platform::sys::SysResult<void> rename_noreplace(int from_dir, std::string_view from, int to_dir,
                                                std::string_view to) {
    return flagged(from_dir, from, to_dir, to, RENAME_NOREPLACE);
}

platform::sys::SysResult<void> rename_exchange(int from_dir, std::string_view from, int to_dir,
                                               std::string_view to) {
    return flagged(from_dir, from, to_dir, to, RENAME_EXCHANGE);
}

}  // namespace quenmarrow::fsops
