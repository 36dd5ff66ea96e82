// Folder opening. A walk keeps at most two descriptors open; the root's own path
// is trusted (registered roots are canonical), every component after it is
// opened with O_NOFOLLOW.
#include "fsops/open_dir.h"

#include <cerrno>

#include "common/path_compare.h"
#include "fsops/library_roots.h"
#include "fsops/os_result.h"
#include "fsops/path_parts.h"

namespace quenmarrow::fsops {

SysResult<UniqueFd> open_subdir_nofollow(int dir_fd, std::string_view name) {
    auto fd = sys::openat(dir_fd, name, kDirNoFollowFlags);
    // Only ENOTDIR is ambiguous, since a plain file gives it as well as a link, so the second
    // lookup is made for that errno alone.
    if (fd || fd.error() != ENOTDIR) return fd;
    // Linux answers ENOTDIR for a link under O_DIRECTORY|O_NOFOLLOW; a link is ELOOP here.
    auto st = sys::fstatat(dir_fd, name, AT_SYMLINK_NOFOLLOW);
    if (st && S_ISLNK(st->st_mode)) return sys::sys_error(ELOOP);
    // Not a link, or the lookup itself failed: `fd` still carries the ENOTDIR of the open.
    return fd;
}

SysResult<UniqueFd> open_dir_with(const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (text.find('\0') != std::string::npos) return sys::sys_error(EINVAL);
    const auto root = find_library_root(text);
    if (!root) {
        auto fd = sys::openat(AT_FDCWD, text, kDirNoFollowFlags);
        if (fd || fd.error() != ENOTDIR) return fd;
        auto st = sys::fstatat(AT_FDCWD, text, AT_SYMLINK_NOFOLLOW);
        if (st && S_ISLNK(st->st_mode)) return sys::sys_error(ELOOP);
        return fd;
    }
    auto current = sys::openat(AT_FDCWD, *root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!current) return current;
    // The walk starts after the root's own components: for root "/a/b" and path "/a/b/c/d" only
    // "c" and then "d" are opened. A path equal to its root skips the loop and gets the root's
    // descriptor.
    const auto root_parts = common::path_components(*root);
    const auto parts = common::path_components(text);
    for (std::size_t i = root_parts.size(); i < parts.size(); ++i) {
        // ".." is no link, so O_NOFOLLOW would let it climb out of the root.
        if (parts[i] == "..") return sys::sys_error(EINVAL);
        // Each name is resolved against the folder just opened, so swapping an earlier component
        // for a link cannot redirect the rest of the walk.
        auto next = open_subdir_nofollow(current->get(), parts[i]);
        if (!next) return next;
        *current = std::move(*next);
    }
    return current;
}

namespace {

// Text checks come before any open. "/" stops at `no_parent`; "a/.." has the parent "a" but no
// plain last name, so it stops at `no_name`. The name is returned without being looked up and may
// not exist.
Result<ParentAndName> open_parent_with(const std::filesystem::path& path, const char* no_parent,
                                       const char* no_name) {
    if (has_nul(path.native())) return fail(CoreError::from_os(EINVAL));
    const auto parent = parent_of(path.native());
    if (!parent) return fail(no_parent);
    const auto name = final_name_of(path.native());
    if (!name) return fail(no_name);
    auto dir = QM_TRY(os_result(open_dir_with(*parent)));
    return ParentAndName{std::move(dir), *name};
}

}  // namespace

Result<ParentAndName> open_parent(const std::filesystem::path& path) {
    return open_parent_with(path, "Refusing to write a path without a parent", "Refusing to write an unnamed path");
}

Result<ParentAndName> open_parent_dir(const std::filesystem::path& path) {
    return open_parent_with(path, "A folder without a parent cannot be created",
                            "An unnamed folder cannot be created");
}

Result<OpenedDir> open_dir_nofollow_at(int dir_fd, std::string_view name) {
    auto fd = QM_TRY(os_result(open_subdir_nofollow(dir_fd, name)));
    // Read from the open descriptor rather than by name again, so the identity is that of the
    // folder actually held.
    const auto st = QM_TRY(os_result(sys::fstat(fd.get())));
    return OpenedDir{std::move(fd), identity_of(st)};
}

Result<OpenedDir> open_dir_nofollow(const std::filesystem::path& path) {
    // Going through the parent leaves the last name to open_subdir_nofollow, so a path without a
    // plain last name, such as "/", is refused.
    auto parent = QM_TRY(open_parent_dir(path));
    return open_dir_nofollow_at(parent.dir.get(), parent.name);
}

Result<std::vector<std::string>> child_names(int dir_fd) {
    // Opening "." gives a listing position of its own, which a duplicate would not; the duplicate
    // is taken on ENOENT alone.
    auto second = sys::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!second && second.error() == ENOENT) second = sys::dup_cloexec(dir_fd);
    auto fd = QM_TRY(os_result(std::move(second)));
    // A duplicate shares the caller's position; list it from the start.
    QM_TRY(os_result(sys::lseek(fd.get(), 0, SEEK_SET)));
    auto entries = QM_TRY(os_result(sys::read_dir_entries(fd.get())));
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (auto& entry : entries) names.push_back(std::move(entry.name));
    return names;
}

}  // namespace quenmarrow::fsops
