// The bound unlink. Renames are no-replace, stats are no-follow and relative to
// the folder descriptor, so an entry swapped in at the name is never removed.
#include "fsops/unlink_bound.h"

#include <fcntl.h>

#include <cerrno>

#include "common/uuid.h"
#include "fsops/os_result.h"
#include "fsops/path_parts.h"
#include "fsops/renames.h"

namespace quenmarrow::fsops {

Result<void> unlink_bound(int dir_fd, std::string_view name, const PathIdentity& expected, bool is_dir,
                          const std::filesystem::path& display_path) {
    if (name.find('\0') != std::string_view::npos) return fail(CoreError::from_os(EINVAL));
    const std::string side = std::string(kUnlinkSidePrefix) + common::new_uuid_v4();
    QM_TRY(os_result(rename_noreplace(dir_fd, name, dir_fd, side)));
    const auto st = QM_TRY(os_result(sys::fstatat(dir_fd, side, AT_SYMLINK_NOFOLLOW)));
    if (identity_of(st) == expected) {
        if (sys::unlinkat(dir_fd, side, is_dir ? AT_REMOVEDIR : 0)) return {};
    }
    if (rename_noreplace(dir_fd, side, dir_fd, name)) return fail(identity_changed());
    return fail(identity_changed_at(with_final_name(display_path.native(), side)));
}

Result<void> discard_temp(int dir_fd, std::string_view temp_name, const PathIdentity& identity,
                          const std::filesystem::path& target) {
    const std::string temp_path = with_final_name(target.native(), temp_name);
    if (!unlink_bound(dir_fd, temp_name, identity, false, temp_path)) return fail(identity_changed_at(temp_path));
    return {};
}

}  // namespace quenmarrow::fsops
