// sync_tree: a tree made durable by a descriptor walk on a DirStack that never
// follows a link. An entry that is not what the walk saw a moment before (a
// folder swapped for a link, a file for a pipe) fails with the identity-changed
// message, so nothing outside the tree is flushed in its place. Files are
// flushed from a queue of a few workers; each folder only after every file below it.
// sync_folders walks the same way and flushes the folders alone.
#include <fcntl.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fsops/dir_stack.h"
#include "fsops/durable.h"
#include "fsops/flush_batch.h"
#include "fsops/open_dir.h"
#include "fsops/os_result.h"
#include "fsops/path_parts.h"

namespace quenmarrow::fsops {
namespace {

constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

bool entry_gone_or_swapped(int error_number) {
    return error_number == ENOENT || error_number == ENOTDIR || error_number == ELOOP;
}

// `fd` opened from an entry that a no-follow stat showed as `seen`: the same entry, of the same kind.
Result<UniqueFd> same_entry(sys::SysResult<UniqueFd> opened, const struct stat& seen) {
    if (!opened) {
        if (entry_gone_or_swapped(opened.error())) return fail(identity_changed());
        return fail(CoreError::from_os(opened.error()));
    }
    const auto st = QM_TRY(os_result(sys::fstat(opened->get())));
    if ((st.st_mode & S_IFMT) != (seen.st_mode & S_IFMT) || identity_of(st) != identity_of(seen))
        return fail(identity_changed());
    return std::move(*opened);
}

struct Frame {
    std::vector<std::string> names;
    std::size_t next = 0;
};

// Without `files_too` the files are taken as flushed already: only the folders
// are, side by side from the queue, since nothing below them waits any more.
Result<void> sync_walk(const std::filesystem::path& path, bool files_too) {
    const auto st = QM_TRY(os_result(sys::fstatat(AT_FDCWD, path.native(), AT_SYMLINK_NOFOLLOW)));
    if (S_ISREG(st.st_mode)) {
        if (!files_too) return {};
        const auto file = QM_TRY(same_entry(sys::openat(AT_FDCWD, path.native(), kFileFlags), st));
        return full_fsync(file.get());
    }
    if (!S_ISDIR(st.st_mode)) return {};
    const auto root = QM_TRY(same_entry(sys::openat(AT_FDCWD, path.native(), kDirNoFollowFlags), st));
    DirStack stack(root.get(), path.native());
    FlushQueue files;
    // Folders whose walk is done, in that order (contents first); each is flushed
    // once every file queued before it is.
    std::vector<UniqueFd> done_folders;
    auto flush_done = [&]() -> Result<void> {
        QM_TRY(files.finish());
        for (const auto& folder : done_folders) QM_TRY(os_result(sys::fsync(folder.get())));
        done_folders.clear();
        return {};
    };
    std::vector<Frame> frames;
    frames.push_back(Frame{QM_TRY(child_names(root.get())), 0});
    while (!frames.empty()) {
        Frame& frame = frames.back();
        if (frame.next == frame.names.size()) {
            const int done = QM_TRY(stack.top());
            if (!files_too) {
                files.add(QM_TRY(os_result(sys::dup_cloexec(done))));
                frames.pop_back();
                stack.pop();
                continue;
            }
            done_folders.push_back(QM_TRY(os_result(sys::dup_cloexec(done))));
            if (done_folders.size() >= kFlushQueueFiles) QM_TRY(flush_done());
            frames.pop_back();
            stack.pop();
            continue;
        }
        const std::string name = frame.names[frame.next++];
        const int folder = QM_TRY(stack.top());
        const auto entry = QM_TRY(os_result(sys::fstatat(folder, name, AT_SYMLINK_NOFOLLOW)));
        if (S_ISREG(entry.st_mode)) {
            if (files_too) files.add(QM_TRY(same_entry(sys::openat(folder, name, kFileFlags), entry)));
        } else if (S_ISDIR(entry.st_mode)) {
            auto child = QM_TRY(same_entry(open_subdir_nofollow(folder, name), entry));
            auto names = QM_TRY(child_names(child.get()));
            QM_TRY(stack.push(name, std::move(child), identity_of(entry)));
            frames.push_back(Frame{std::move(names), 0});
        }
        // Links and special files: nothing to flush, and a link is never followed.
    }
    return flush_done();
}

}  // namespace

Result<void> sync_tree(const std::filesystem::path& path) { return sync_walk(path, true); }

Result<void> sync_folders(const std::filesystem::path& path) { return sync_walk(path, false); }

}  // namespace quenmarrow::fsops
