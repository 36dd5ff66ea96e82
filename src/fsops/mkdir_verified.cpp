// The checks run in a fixed order and the first failure names its reason; a
// scratch folder that fails a check is left where it is for inspection.
#include "fsops/mkdir_verified.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <time.h>

#include <cerrno>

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
    const auto st = QM_TRY(os_result(sys::fstat(fd.get())));
    if (!S_ISDIR(st.st_mode)) return not_own("not a folder", scratch_path());
    const auto parent_st = QM_TRY(os_result(sys::fstat(parent_fd)));
    if (st.st_uid != parent_st.st_uid) return not_own("another owner", scratch_path());
    if (st.st_nlink != 1 && st.st_nlink != 2) return not_own("unexpected link count", scratch_path());
    const auto names = QM_TRY(child_names(fd.get()));
    if (!names.empty()) return not_own("not empty", scratch_path());
    const auto copy = QM_TRY(os_result(sys::dup_cloexec(fd.get())));
    // Birth time is checked only where the file system reports it.
    auto born = sys::statx(copy.get(), "", AT_EMPTY_PATH, STATX_BTIME);
    if (born && (born->stx_mask & STATX_BTIME)) {
        const auto& b = born->stx_btime;
        const bool earlier = b.tv_sec + 1 < start.tv_sec ||
                             (b.tv_sec + 1 == start.tv_sec && static_cast<long>(b.tv_nsec) < start.tv_nsec);
        if (earlier) return not_own("made before Quenmarrow made it", scratch_path());
    }
    const PathIdentity identity = identity_of(st);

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
