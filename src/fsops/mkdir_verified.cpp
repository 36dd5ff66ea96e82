// The checks run in a fixed order and the first failure names its reason; a
// scratch folder that fails a check is left where it is for inspection.
#include "fsops/mkdir_verified.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/sysmacros.h>
#include <time.h>

#include <cerrno>
#include <optional>

#include "common/uuid.h"
#include "fsops/open_dir.h"
#include "fsops/os_result.h"
#include "fsops/path_parts.h"
#include "fsops/renames.h"
#include "fsops/unlink_bound.h"

namespace quenmarrow::fsops {
namespace {

std::unexpected<CoreError> not_own(std::string_view reason, const std::string& scratch_path) {
    return fail(fmt::format("A folder Quenmarrow just created was not its own ({}); it was left as it is.\n{}",
                            reason, display(scratch_path)));
}

// What the checks read of the new folder; the birth time only where the file
// system reports it.
struct Examined {
    mode_t mode = 0;
    uid_t uid = 0;
    nlink_t nlink = 0;
    PathIdentity identity;
    std::optional<struct statx_timestamp> born;
};

// The identity statx gives, its device encoded as stat encodes it.
PathIdentity identity_from(const struct statx& st) {
    return {static_cast<std::uint64_t>(makedev(st.stx_dev_major, st.stx_dev_minor)), st.stx_ino};
}

// One statx where it gives every field the checks need, else fstat.
Result<Examined> examine(int fd) {
    constexpr unsigned kNeeded = STATX_TYPE | STATX_UID | STATX_NLINK | STATX_INO;
    if (auto x = sys::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME);
        x && (x->stx_mask & kNeeded) == kNeeded) {
        Examined seen{x->stx_mode, x->stx_uid, x->stx_nlink, identity_from(*x), std::nullopt};
        if (x->stx_mask & STATX_BTIME) seen.born = x->stx_btime;
        return seen;
    }
    const auto st = QM_TRY(os_result(sys::fstat(fd)));
    return Examined{st.st_mode, st.st_uid, st.st_nlink, identity_of(st), std::nullopt};
}

// Empty, read on the folder's own descriptor (at most one name is kept) and
// rewound after, so the caller lists it from the start.
Result<bool> is_empty(int fd) {
    const auto entries = QM_TRY(os_result(sys::read_dir_entries(fd, 1)));
    QM_TRY(os_result(sys::lseek(fd, 0, SEEK_SET)));
    return entries.empty();
}

}  // namespace

Result<NewDir> mkdir_verified(int parent_fd, std::string_view name, std::string_view final_path) {
    if (name.find('\0') != std::string_view::npos) return fail(CoreError::from_os(EINVAL));
    const std::string scratch = std::string(kMkdirScratchPrefix) + common::new_uuid_v4();
    // Only a failure names the scratch path: splitting a deep path for every
    // folder made would cost its depth each time.
    const auto scratch_path = [&] { return with_final_name(final_path, scratch); };

    struct timespec start {};
    ::clock_gettime(CLOCK_REALTIME, &start);
    QM_TRY(os_result(sys::mkdirat(parent_fd, scratch, 0777)));

    auto opened = open_subdir_nofollow(parent_fd, scratch);
    if (!opened) return not_own("it could not be opened as a folder", scratch_path());
    UniqueFd fd = std::move(*opened);
    const auto st = QM_TRY(examine(fd.get()));
    if (!S_ISDIR(st.mode)) return not_own("not a folder", scratch_path());
    const auto parent_st = QM_TRY(os_result(sys::fstat(parent_fd)));
    if (st.uid != parent_st.st_uid) return not_own("another owner", scratch_path());
    if (st.nlink != 1 && st.nlink != 2) return not_own("unexpected link count", scratch_path());
    if (!QM_TRY(is_empty(fd.get()))) return not_own("not empty", scratch_path());
    if (st.born) {
        const auto& b = *st.born;
        const bool earlier = b.tv_sec + 1 < start.tv_sec ||
                             (b.tv_sec + 1 == start.tv_sec && static_cast<long>(b.tv_nsec) < start.tv_nsec);
        if (earlier) return not_own("made before Quenmarrow made it", scratch_path());
    }
    const PathIdentity identity = st.identity;

    if (auto renamed = rename_noreplace(parent_fd, scratch, parent_fd, name); !renamed) {
        (void)unlink_bound(parent_fd, scratch, identity, true, scratch_path());
        return fail(CoreError::from_os(renamed.error()));
    }
    const auto landed = QM_TRY(os_result(sys::fstatat(parent_fd, name, AT_SYMLINK_NOFOLLOW)));
    if (identity_of(landed) != identity)
        return fail(fmt::format("A folder Quenmarrow just created was replaced: {}", display(final_path)));
    return NewDir{std::move(fd), identity};
}

}  // namespace quenmarrow::fsops
