// The bound removals. The tree walk is iterative over a DirStack, so deep trees
// neither grow the call stack nor hold one descriptor per level; the first
// failure stops everything, and what was not reached stays in place.
#include "fsops/remove_bound.h"

#include <fcntl.h>

#include <vector>

#include "fsops/dir_stack.h"
#include "fsops/open_dir.h"
#include "fsops/os_result.h"
#include "fsops/path_parts.h"
#include "fsops/unlink_bound.h"

namespace quenmarrow::fsops {

Result<void> remove_file_at(int dir_fd, std::string_view name, const PathIdentity& expected,
                            const std::filesystem::path& display_path) {
    const auto st = QM_TRY(os_result(sys::fstatat(dir_fd, name, AT_SYMLINK_NOFOLLOW)));
    if (!S_ISREG(st.st_mode) || identity_of(st) != expected) return fail(identity_changed());
    return unlink_bound(dir_fd, name, expected, false, display_path);
}

namespace {

struct Found {
    UniqueFd parent;
    std::string name;
    struct stat st;
};

// The entry at `path`, stat'ed relative to its opened parent; it must have `expected`.
Result<Found> find_for_removal(const std::filesystem::path& path, const PathIdentity& expected) {
    const auto parent = parent_of(path.native());
    if (!parent) return fail("Refusing to remove a path without a parent");
    const auto name = final_name_of(path.native());
    if (!name) return fail("Refusing to remove an unnamed path");
    auto dir = QM_TRY(os_result(open_dir_with(*parent)));
    const auto st = QM_TRY(os_result(sys::fstatat(dir.get(), *name, AT_SYMLINK_NOFOLLOW)));
    if (identity_of(st) != expected) return fail(identity_changed());
    return Found{std::move(dir), *name, st};
}

struct Frame {
    std::vector<std::string> names;
    std::size_t next = 0;
    std::string relative;
};

}  // namespace

Result<void> remove_entry_bound(const std::filesystem::path& path, const PathIdentity& expected) {
    const auto found = QM_TRY(find_for_removal(path, expected));
    return unlink_bound(found.parent.get(), found.name, expected, S_ISDIR(found.st.st_mode), path);
}

Result<void> remove_contents_bound(int dir_fd, const std::filesystem::path& display_path, const std::string& prefix,
                                   const IdentityMap& map) {
    DirStack stack(dir_fd, display_path.native());
    std::vector<Frame> frames;
    frames.push_back(Frame{QM_TRY(child_names(dir_fd)), 0, prefix});
    while (!frames.empty()) {
        Frame& frame = frames.back();
        if (frame.next == frame.names.size()) {
            frames.pop_back();
            if (frames.empty()) break;
            // The folder just emptied goes now, from its parent.
            const std::string name = stack.top_name();
            const PathIdentity identity = stack.top_identity();
            const std::string shown = stack.display();
            stack.pop();
            const int parent = QM_TRY(stack.top());
            QM_TRY(unlink_bound(parent, name, identity, true, shown));
            continue;
        }
        const std::string name = frame.names[frame.next++];
        const std::string relative = join_path(frame.relative, name);
        const auto recorded = map.find(relative);
        if (recorded == map.end()) return fail(identity_changed());
        const int folder = QM_TRY(stack.top());
        const auto st = QM_TRY(os_result(sys::fstatat(folder, name, AT_SYMLINK_NOFOLLOW)));
        const PathIdentity identity = identity_of(st);
        if (identity != recorded->second.identity) return fail(identity_changed());
        if (!S_ISDIR(st.st_mode)) {
            QM_TRY(unlink_bound(folder, name, identity, false, stack.display_of(name)));
            continue;
        }
        auto opened = QM_TRY(open_dir_nofollow_at(folder, name));
        if (opened.identity != identity) return fail(identity_changed());
        auto names = QM_TRY(child_names(opened.fd.get()));
        QM_TRY(stack.push(name, std::move(opened.fd), identity));
        frames.push_back(Frame{std::move(names), 0, relative});
    }
    return {};
}

Result<void> remove_tree_bound(const std::filesystem::path& path, const IdentityMap& map) {
    const auto root = map.find("");
    if (root == map.end()) return fail(identity_changed());
    const PathIdentity expected = root->second.identity;
    const auto found = QM_TRY(find_for_removal(path, expected));
    const bool is_dir = S_ISDIR(found.st.st_mode);
    if (is_dir) {
        const auto opened = QM_TRY(open_dir_nofollow_at(found.parent.get(), found.name));
        if (opened.identity != expected) return fail(identity_changed());
        QM_TRY(remove_contents_bound(opened.fd.get(), path, "", map));
    }
    return unlink_bound(found.parent.get(), found.name, expected, is_dir, path);
}

}  // namespace quenmarrow::fsops
