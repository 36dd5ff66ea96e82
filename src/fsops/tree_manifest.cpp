// The identity map walk. Names that are not valid UTF-8 are refused, so two trees
// whose names differ only in ill-formed bytes never share entries. The walk is
// iterative over a DirStack: a deep tree neither grows the call stack nor holds
// one descriptor per level, and a chain past the depth limit ends in its error.
#include "fsops/tree_manifest.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>
#include <vector>

#include "common/utf8.h"
#include "fsops/dir_stack.h"
#include "fsops/open_dir.h"
#include "fsops/os_result.h"
#include "fsops/path_parts.h"

namespace quenmarrow::fsops {
namespace {

struct Frame {
    std::vector<std::string> names;
    std::size_t next = 0;
    std::string relative;
};

}  // namespace

Result<void> manifest_walk(int dir_fd, const std::filesystem::path& display_path, const std::string& prefix,
                           IdentityMap& map) {
    DirStack stack(dir_fd, display_path.native());
    std::vector<Frame> frames;
    frames.push_back(Frame{QM_TRY(child_names(dir_fd)), 0, prefix});
    while (!frames.empty()) {
        Frame& frame = frames.back();
        if (frame.next == frame.names.size()) {
            frames.pop_back();
            if (!frames.empty()) stack.pop();
            continue;
        }
        const std::string name = frame.names[frame.next++];
        const std::string relative = join_path(frame.relative, name);
        if (!common::is_valid_utf8(name)) return fail(fmt::format("Unsafe path: {}", display(relative)));
        const int folder = QM_TRY(stack.top());
        const auto st = QM_TRY(os_result(sys::fstatat(folder, name, AT_SYMLINK_NOFOLLOW)));
        const PathIdentity identity = identity_of(st);
        const bool is_dir = S_ISDIR(st.st_mode);
        map[relative] = TreeEntry{identity, is_dir};
        if (!is_dir) continue;
        auto child = QM_TRY(os_result(open_subdir_nofollow(folder, name)));
        const auto opened = QM_TRY(os_result(sys::fstat(child.get())));
        if (identity_of(opened) != identity) return fail(identity_changed());
        QM_TRY(stack.push(name, std::move(child), identity));
        const int pushed = QM_TRY(stack.top());
        auto names = QM_TRY(child_names(pushed));
        frames.push_back(Frame{std::move(names), 0, relative});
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
    QM_TRY(manifest_walk(root.get(), path, "", map));
    return map;
}

}  // namespace quenmarrow::fsops
