// The bound removals. The tree walk is iterative over a DirStack, so deep trees
// neither grow the call stack nor hold one descriptor per level; its unlinks go
// side by side (parallel_unlinks.h). The first failure of the walk stops it, and
// what was not reached stays in place.
#include "fsops/remove_bound.h"

#include <fcntl.h>

#include <memory>
#include <vector>

#include "fsops/dir_stack.h"
#include "fsops/open_dir.h"
#include "fsops/os_result.h"
#include "fsops/parallel_unlinks.h"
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
    SharedFolder folder;  // made when the first removal in it is queued
};

}  // namespace

Result<void> remove_entry_bound(const std::filesystem::path& path, const PathIdentity& expected) {
    const auto found = QM_TRY(find_for_removal(path, expected));
    return unlink_bound(found.parent.get(), found.name, expected, S_ISDIR(found.st.st_mode), path);
}

Result<void> remove_contents_bound(int dir_fd, const std::filesystem::path& display_path, const std::string& prefix,
                                   const IdentityMap& map) {
    DirStack stack(dir_fd, display_path.native());
    ParallelUnlinks unlinks;
    std::vector<Frame> frames;
    frames.push_back(Frame{QM_TRY(child_names(dir_fd)), 0, prefix, nullptr});
    // The folder of the innermost frame, held for the removals it queues.
    auto shared_top = [&]() -> Result<SharedFolder> {
        Frame& frame = frames.back();
        if (!frame.folder) {
            const int top = QM_TRY(stack.top());
            frame.folder = std::make_shared<const UniqueFd>(QM_TRY(os_result(sys::dup_cloexec(top))));
        }
        return frame.folder;
    };
    while (!frames.empty()) {
        Frame& frame = frames.back();
        if (frame.next == frame.names.size()) {
            frames.pop_back();
            if (frames.empty()) break;
            // The folder just walked goes from its parent once everything in it has.
            const std::string name = stack.top_name();
            const PathIdentity identity = stack.top_identity();
            std::string shown = stack.display();
            stack.pop();
            unlinks.add_folder(QM_TRY(shared_top()), name, identity, std::move(shown), frames.size());
            if (unlinks.should_finish()) QM_TRY(unlinks.finish());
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
            unlinks.add_file(QM_TRY(shared_top()), name, identity, stack.display_of(name));
            continue;
        }
        auto opened = QM_TRY(open_dir_nofollow_at(folder, name));
        if (opened.identity != identity) return fail(identity_changed());
        auto names = QM_TRY(child_names(opened.fd.get()));
        QM_TRY(stack.push(name, std::move(opened.fd), identity));
        frames.push_back(Frame{std::move(names), 0, relative, nullptr});
    }
    return unlinks.finish();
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
