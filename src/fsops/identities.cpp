// Identity lookups. The guard re-checks the path after opening, so the returned
// descriptor provably belongs to the entry the path named.
#include "fsops/identities.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>

#include "fsops/os_result.h"
#include "fsops/path_parts.h"

namespace quenmarrow::fsops {

// Stats entries without following links and turns the result into an identity, a token, a pinned
// descriptor or a yes/no answer. path_identity is the base that identity_token formats; the guard
// does its own lookups because it also needs the entry's type. In these three an entry missing at
// the first lookup is an empty optional, not an error, so callers must test both the Result and
// the optional.
Result<std::optional<PathIdentity>> path_identity(const std::filesystem::path& path) {
    auto st = sys::fstatat(AT_FDCWD, path.native(), AT_SYMLINK_NOFOLLOW);
    if (!st) {
        if (st.error() == ENOENT) return std::optional<PathIdentity>();
        return fail(CoreError::from_os(st.error()));
    }
    return std::optional<PathIdentity>(identity_of(*st));
}

Result<std::optional<std::string>> identity_token(const std::filesystem::path& path) {
    const auto identity = QM_TRY(path_identity(path));
    if (!identity) return std::optional<std::string>();
    return std::optional<std::string>(path_identity_token_of(*identity));
}

Result<std::optional<IdentityGuard>> path_identity_guard(const std::filesystem::path& path) {
    auto looked = sys::fstatat(AT_FDCWD, path.native(), AT_SYMLINK_NOFOLLOW);
    if (!looked && looked.error() == ENOENT) return std::optional<IdentityGuard>();
    const auto st = QM_TRY(os_result(std::move(looked)));
    int flags = O_CLOEXEC;
    if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) {
        // O_NONBLOCK keeps the open from waiting if a FIFO takes the name after the lookup;
        // O_NOFOLLOW makes it fail if a link does.
        flags |= O_RDONLY | O_NOFOLLOW | O_NONBLOCK;
    } else if (S_ISLNK(st.st_mode)) {
        flags |= O_PATH | O_NOFOLLOW;
    } else {
        return fail(fmt::format("Refusing a special file (not a file or folder): {}", display(path)));
    }
    auto fd = QM_TRY(os_result(sys::openat(AT_FDCWD, path.native(), flags)));
    auto held = sys::fstat(fd.get());
    if (!held) return fail(fmt::format("Failed to stat identity handle: {}", CoreError::from_os(held.error()).message()));
    // Taken from the descriptor; the first lookup only chose the flags.
    const PathIdentity identity = identity_of(*held);
    auto again = sys::fstatat(AT_FDCWD, path.native(), AT_SYMLINK_NOFOLLOW);
    if (!again) {
        // Absence here means the entry vanished during the call, so it is an error and not an
        // empty optional.
        if (again.error() == ENOENT) return fail("Filesystem path changed while acquiring its identity");
        return fail(CoreError::from_os(again.error()));
    }
    if (identity_of(*again) != identity) return fail("Filesystem path changed while acquiring its identity");
    return std::optional<IdentityGuard>(IdentityGuard{identity, std::move(fd)});
}

bool is_real_directory(const std::filesystem::path& path) {
    auto st = sys::fstatat(AT_FDCWD, path.native(), AT_SYMLINK_NOFOLLOW);
    return st && S_ISDIR(st->st_mode);
}

// Any failed stat, a missing name included, gives false.
bool is_regular_file_at(int dir_fd, std::string_view name, const PathIdentity& identity) {
    auto st = sys::fstatat(dir_fd, name, AT_SYMLINK_NOFOLLOW);
    return st && S_ISREG(st->st_mode) && identity_of(*st) == identity;
}

}  // namespace quenmarrow::fsops
