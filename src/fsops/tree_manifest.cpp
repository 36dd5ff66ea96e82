// The identity map walk. Names that are not valid UTF-8 are refused, so two trees
// whose names differ only in ill-formed bytes never share entries.
#include "fsops/tree_manifest.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>

#include "common/utf8.h"
#include "fsops/open_dir.h"
#include "fsops/os_result.h"
#include "fsops/path_parts.h"

namespace quenmarrow::fsops {

Result<void> manifest_walk(int dir_fd, const std::string& prefix, IdentityMap& map) {
    for (const auto& name : QM_TRY(child_names(dir_fd))) {
        const std::string relative = join_path(prefix, name);
        if (!common::is_valid_utf8(name)) return fail(fmt::format("Unsafe path: {}", display(relative)));
        const auto st = QM_TRY(os_result(sys::fstatat(dir_fd, name, AT_SYMLINK_NOFOLLOW)));
        const PathIdentity identity = identity_of(st);
        const bool is_dir = S_ISDIR(st.st_mode);
        map[relative] = TreeEntry{identity, is_dir};
        if (!is_dir) continue;
        auto child = QM_TRY(os_result(open_subdir_nofollow(dir_fd, name)));
        const auto opened = QM_TRY(os_result(sys::fstat(child.get())));
        if (identity_of(opened) != identity) return fail(identity_changed());
        QM_TRY(manifest_walk(child.get(), relative, map));
    }
    return {};
}

Result<IdentityMap> tree_manifest(const std::filesystem::path& path) {
    if (has_nul(path.native())) return fail(CoreError::from_os(EINVAL));
    const auto parent = parent_of(path.native());
    if (!parent) return fail("A tree without a parent has no manifest");
    const auto name = final_name_of(path.native());
    if (!name) return fail("An unnamed tree has no manifest");
    auto parent_fd = QM_TRY(os_result(open_dir_with(*parent)));
    const auto st = QM_TRY(os_result(sys::fstatat(parent_fd.get(), *name, AT_SYMLINK_NOFOLLOW)));
    IdentityMap map;
    map[""] = TreeEntry{identity_of(st), S_ISDIR(st.st_mode)};
    if (!S_ISDIR(st.st_mode)) return map;
    auto root = QM_TRY(os_result(open_subdir_nofollow(parent_fd.get(), *name)));
    const auto opened = QM_TRY(os_result(sys::fstat(root.get())));
    if (identity_of(opened) != identity_of(st)) return fail(identity_changed());
    QM_TRY(manifest_walk(root.get(), "", map));
    return map;
}

}  // namespace quenmarrow::fsops
