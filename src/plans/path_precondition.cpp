// A file is hashed as it is read, from a no-follow non-blocking open, so a
// FIFO never blocks and a large file is never held whole.
#include "plans/path_precondition.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "common/sha256.h"
#include "common/utf8.h"
#include "fsops/identities.h"
#include "fsops/regular_files.h"
#include "fsops/tree_hash_memo.h"
#include "platform/sys/sys.h"

namespace quenmarrow::plans {

namespace sys = platform::sys;

// Hashes the file in pieces of at most 65536 bytes; 150000 bytes could arrive as 65536, 65536 and
// 18928. Short reads are harmless because only the bytes received are hashed, and a read of zero
// ends the loop.
Result<std::string> file_sha256(const std::filesystem::path& path) {
    auto fd = QM_TRY(fsops::open_regular_nonblocking(path));
    common::Sha256 hasher;
    char buffer[64 * 1024];
    for (;;) {
        auto got = sys::read(fd.get(), buffer, sizeof buffer);
        if (!got) return std::unexpected(CoreError::from_os(got.error()));
        if (*got == 0) break;
        hasher.update(std::string_view(buffer, *got));
    }
    return hasher.finish_hex();
}

Result<models::PathPrecondition> path_precondition(const std::filesystem::path& path) {
    // The link itself is examined, so a link to a directory is recorded as a symlink with its
    // target text, not as a directory hash.
    auto st = sys::fstatat(AT_FDCWD, path.native(), AT_SYMLINK_NOFOLLOW);
    if (!st) {
        // Only ENOENT means absent, which is a successful answer without a fingerprint. Any other
        // failure, such as a denied search, stays an error.
        if (st.error() == ENOENT)
            return models::PathPrecondition{.kind = "absent", .fingerprint = std::nullopt};
        return std::unexpected(CoreError::from_os(st.error()));
    }
    if (S_ISDIR(st->st_mode)) {
        auto hash = QM_TRY(fsops::shared_tree_hashes().content_hash(path));
        return models::PathPrecondition{.kind = "directory", .fingerprint = std::move(hash)};
    }
    if (S_ISREG(st->st_mode))
        return models::PathPrecondition{.kind = "file", .fingerprint = QM_TRY(file_sha256(path))};
    if (S_ISLNK(st->st_mode)) {
        auto target = sys::readlinkat(AT_FDCWD, path.native());
        if (!target) return std::unexpected(CoreError::from_os(target.error()));
        return models::PathPrecondition{.kind = "symlink", .fingerprint = common::to_lossy_utf8(*target)};
    }
    return fail("Unsupported placement destination type");
}

Result<void> ensure_destination_precondition(const std::filesystem::path& path,
                                             const models::PathPrecondition& expected) {
    auto now = QM_TRY(path_precondition(path));
    if (!now.matches(expected)) return fail(std::string(kDestinationChanged));
    return {};
}

// Ties the compared content to one entry: compare, take the guard, compare again, then check that
// the path still leads to the guarded identity. The second comparison catches a change made before
// the guard was taken, and the last check catches a swap for another entry with equal content. An
// expected absent destination cannot be bound, since there is no entry to guard.
Result<BoundDestination> bind_destination_identity(const std::filesystem::path& path,
                                                   const models::PathPrecondition& expected) {
    QM_TRY(ensure_destination_precondition(path, expected));
    auto guard = QM_TRY(fsops::path_identity_guard(path));
    if (!guard) return fail(std::string(kDestinationChanged));
    // The guard's descriptor is closed with it on every return below.
    QM_TRY(ensure_destination_precondition(path, expected));
    auto st = sys::fstatat(AT_FDCWD, path.native(), AT_SYMLINK_NOFOLLOW);
    if (!st) {
        if (st.error() == ENOENT) return fail(std::string(kDestinationChanged));
        return std::unexpected(CoreError::from_os(st.error()));
    }
    if (!(fsops::identity_of(*st) == guard->identity)) return fail(std::string(kDestinationChanged));
    // The descriptor moves to the caller, who keeps the entry open for as long as the result
    // lives.
    return BoundDestination{.identity = guard->identity, .fd = std::move(guard->fd)};
}

// An error is rewritten only when the destination had to be absent; otherwise it returns
// unchanged. The match is on message text, lowercased for ASCII letters alone ('A' is 65, plus 32
// gives 'a'), so "File exists" is recognised and the changed wording replaces it.
CoreError map_absent_create_conflict(bool destination_existed, CoreError error) {
    if (destination_existed) return error;
    std::string lower = error.message();
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c);
    });
    if (lower.find("already exists") != std::string::npos || lower.find("file exists") != std::string::npos)
        return CoreError(std::string(kDestinationChanged));
    return error;
}

}  // namespace quenmarrow::plans
