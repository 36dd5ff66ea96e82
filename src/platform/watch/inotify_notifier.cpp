// The inotify notifier. The watch tree (watch -> folder, parent, identity) is
// guarded by one mutex that the reader thread and watch_recursive share; the
// handler is called outside it. A folder that leaves by a rename is dropped
// unless the entry now at its old name is still that folder, which keeps the
// right side of a swap of two folders.
#include "platform/watch/inotify_notifier.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <system_error>

#include "platform/sys/sys.h"

namespace quenmarrow::platform::watch {

namespace {

// O_NOFOLLOW refuses a link as the last part of the path and O_DIRECTORY refuses anything but a
// folder, so a successful open is itself the check of what the entry is.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The entry is gone, or is now a file or a link instead of a folder. During a walk that is an
// ordinary race and not a failure.
bool vanished(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

}  // namespace

Result<std::unique_ptr<InotifyNotifier>> InotifyNotifier::create(FileEventHandler handler) {
    auto inotify = sys::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (!inotify) return fail(CoreError::from_os(inotify.error()));
    auto wake = sys::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (!wake) return fail(CoreError::from_os(wake.error()));
    std::unique_ptr<InotifyNotifier> notifier(
        new InotifyNotifier(std::move(*inotify), std::move(*wake), std::move(handler)));
    // The thread starts last, once the descriptors and the handler are in place. It keeps a raw
    // pointer, which stays valid because the object lives on the heap and its destructor joins the
    // thread. If the start throws, reader_ is not joinable and the destructor skips the join.
    try {
        notifier->reader_ = std::thread([raw = notifier.get()] { raw->read_events(); });
    } catch (const std::system_error& error) {
        return fail(CoreError::from_os(error.code().value()));
    }
    return notifier;
}

InotifyNotifier::InotifyNotifier(sys::UniqueFd inotify, sys::UniqueFd wake, FileEventHandler handler)
    : inotify_(std::move(inotify)), wake_(std::move(wake)), handler_(std::move(handler)) {}

InotifyNotifier::~InotifyNotifier() {
    // The write makes the eventfd readable, which ends the reader's poll. The join comes before
    // the members are destroyed, so the reader never uses a closed descriptor. The notifier must
    // not be destroyed from inside its own handler, as the reader would then be joining itself.
    const std::uint64_t one = 1;
    (void)sys::write(wake_.get(), &one, sizeof one);
    if (reader_.joinable()) reader_.join();
}

std::size_t InotifyNotifier::watch_count() {
    std::lock_guard lock(mutex_);
    return folders_.size();
}

Result<void> InotifyNotifier::watch_recursive(const std::filesystem::path& folder) {
    // The lock is held for the whole walk, so the reader cannot handle an event against a
    // half-built tree; events wait in the kernel's queue meanwhile.
    std::lock_guard lock(mutex_);
    QM_TRY(walk_path(folder, -1, folder.native()));
    // Recorded after the walk succeeded; these are the folders walked again when the event queue
    // overflows.
    roots_.push_back(folder);
    return {};
}

// A negative parent means a root, opened by its path. Otherwise parent must be a key of folders_,
// since at() throws for an unknown one; handle_event checks that before it calls.
Result<void> InotifyNotifier::walk_path(const std::filesystem::path& path, int parent,
                                        const std::string& name) {
    if (parent < 0) {
        auto fd = sys::openat(AT_FDCWD, path.native(), kFolderFlags);
        if (!fd) return fail(CoreError::from_os(fd.error()));
        return walk(std::move(*fd), parent, name, path);
    }
    // The child is opened from its parent, after the parent proved to be the watched folder.
    const Folder& holder = folders_.at(parent);
    auto parent_fd = sys::openat(AT_FDCWD, holder.path.native(), kFolderFlags);
    if (!parent_fd) return fail(CoreError::from_os(parent_fd.error()));
    auto st = sys::fstat(parent_fd->get());
    if (!st) return fail(CoreError::from_os(st.error()));
    // The stored path may by now lead to a different folder. Comparing device and inode keeps a
    // child of that other folder from being filed under this watch.
    if (st->st_dev != holder.device || st->st_ino != holder.inode) return fail(CoreError::from_os(ENOENT));
    auto fd = sys::openat(parent_fd->get(), name, kFolderFlags);
    if (!fd) return fail(CoreError::from_os(fd.error()));
    return walk(std::move(*fd), parent, name, path);
}

// A depth-first walk with its own stack, so a deep tree does not use up the thread's stack. Each
// frame keeps its folder open, because children are opened relative to it; the number of open
// descriptors therefore grows with the depth of the tree. With folders a, a/x and b below the root
// and listed in that order, the root is entered first, then a, a/x and b.
Result<void> InotifyNotifier::walk(sys::UniqueFd fd, int parent, const std::string& name,
                                   const std::filesystem::path& path) {
    struct Frame {
        sys::UniqueFd fd;
        int watch;
        std::filesystem::path path;
        std::vector<std::string> folders;
        std::size_t next = 0;
    };
    std::vector<Frame> stack;
    std::set<int> seen;
    auto enter = [&](sys::UniqueFd dir, int parent_watch, const std::string& entry,
                     const std::filesystem::path& at) -> Result<void> {
        // The watch must come before the listing. A folder created after the watch raises an
        // event, and one created earlier is in the listing, so none falls between the two. One
        // seen both ways is harmless: inotify returns the same watch for the same folder, and its
        // entry is written again.
        auto watch = sys::inotify_add_watch(inotify_.get(), dir.get(), kWatchMask);
        if (!watch) return fail(CoreError::from_os(watch.error()));
        auto st = sys::fstat(dir.get());
        if (!st) return fail(CoreError::from_os(st.error()));
        auto& folder = folders_[*watch];
        // inotify may return a watch that is already known under another parent, for instance
        // after a move. It is taken out of the old parent's set first, or forgetting that parent
        // would drop this folder too.
        if (folder.parent >= 0 && folder.parent != parent_watch) children_[folder.parent].erase(*watch);
        folder = Folder{parent_watch, entry, at, st->st_dev, st->st_ino};
        if (parent_watch >= 0) children_[parent_watch].insert(*watch);
        // The same folder reached twice (a bind mount) is not walked again.
        if (!seen.insert(*watch).second) return {};
        auto entries = sys::read_dir_entries(dir.get());
        if (!entries) return fail(CoreError::from_os(entries.error()));
        Frame frame{std::move(dir), *watch, at, {}};
        // Some file systems do not report a type. Such an entry is tried as a folder, and if it is
        // a file the open fails with ENOTDIR and the walk passes over it.
        for (auto& child : *entries)
            if (child.type == DT_DIR || child.type == DT_UNKNOWN)
                frame.folders.push_back(std::move(child.name));
        stack.push_back(std::move(frame));
        return {};
    };
    QM_TRY(enter(std::move(fd), parent, name, path));
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.folders.size()) {
            stack.pop_back();
            continue;
        }
        const std::string child = top.folders[top.next++];
        auto opened = sys::openat(top.fd.get(), child, kFolderFlags);
        if (!opened) {
            if (vanished(opened.error())) continue;
            return fail(CoreError::from_os(opened.error()));
        }
        // enter may push onto the stack and so move its frames, which leaves top dangling. What is
        // needed from it is copied before the call, and top is not used after it.
        const int holder = top.watch;
        const auto child_path = top.path / child;
        QM_TRY(enter(std::move(*opened), holder, child, child_path));
    }
    return {};
}

// Drops the folder and everything below it, using a list instead of recursion. A watch without a
// folder entry is skipped, so forgetting the same watch twice does nothing the second time.
void InotifyNotifier::forget(int watch, bool remove_watch) {
    std::vector<int> pending{watch};
    while (!pending.empty()) {
        const int current = pending.back();
        pending.pop_back();
        if (auto kids = children_.find(current); kids != children_.end()) {
            pending.insert(pending.end(), kids->second.begin(), kids->second.end());
            children_.erase(kids);
        }
        auto folder = folders_.find(current);
        if (folder == folders_.end()) continue;
        if (folder->second.parent >= 0) children_[folder->second.parent].erase(current);
        folders_.erase(folder);
        // Removing a watch makes the kernel queue an IN_IGNORED for it; when that arrives, forget
        // runs again and finds no folder.
        if (remove_watch) (void)sys::inotify_rm_watch(inotify_.get(), current);
    }
}

bool InotifyNotifier::handle_event(const struct inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
        bool walked = true;
        // An overflow means events were lost, so new folders may have been missed and each root is
        // walked again. The call stands before "&& walked" so that a root which fails does not
        // stop the later ones from being walked.
        for (const auto& root : roots_) walked = walk_path(root, -1, root.native()).has_value() && walked;
        return walked;
    }
    auto found = folders_.find(event.wd);
    // No change to the tree is needed for a watch already forgotten whose events were still
    // queued, for an event about the watched folder itself (no name), or for one about a file. The
    // result is true, so the handler is still called once.
    if (found == folders_.end() || event.len == 0 || !(event.mask & IN_ISDIR)) return true;
    const std::string name(event.name);
    const auto path = found->second.path / name;
    if (event.mask & (IN_CREATE | IN_MOVED_TO)) return walk_path(path, event.wd, name).has_value();
    if (event.mask & IN_MOVED_FROM) {
        auto now = sys::fstatat(AT_FDCWD, path.native(), AT_SYMLINK_NOFOLLOW);
        std::vector<int> gone;
        for (const int child : children_[event.wd]) {
            const Folder& folder = folders_.at(child);
            if (folder.name != name) continue;
            // Say a (inode 1) and b (inode 2) are swapped. The move from a finds inode 2 there and
            // drops the old a; the move to b then watches inode 1 under the name b. The move from
            // b now sees two children of that name: inode 2 is dropped, and inode 1 is kept
            // because it is what b holds.
            if (!now || now->st_dev != folder.device || now->st_ino != folder.inode) gone.push_back(child);
        }
        // Done after the loop because forget erases from the very set that the loop walks.
        for (const int child : gone) forget(child, true);
    }
    return true;
}

void InotifyNotifier::read_events() {
    alignas(struct inotify_event) char buffer[65536];
    for (;;) {
        struct pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        auto ready = sys::poll(fds, 2, -1);
        if (!ready) {
            if (ready.error() == EINTR) continue;
            // After an error is handed over the reader ends, so this is the handler's last call.
            handler_(fail(CoreError::from_os(ready.error())));
            return;
        }
        // Looked at before the inotify descriptor, so a shutdown does not wait for queued events
        // to be delivered.
        if (fds[1].revents != 0) return;
        if (fds[0].revents & (POLLERR | POLLNVAL)) {
            handler_(fail(CoreError::from_os(EBADF)));
            return;
        }
        if (!(fds[0].revents & POLLIN)) continue;
        auto read = sys::read(inotify_.get(), buffer, sizeof buffer);
        if (!read) {
            if (read.error() == EINTR || read.error() == EAGAIN) continue;
            handler_(fail(CoreError::from_os(read.error())));
            return;
        }
        for (std::size_t offset = 0; offset + sizeof(struct inotify_event) <= *read;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
            // Advanced before anything can continue the loop. A record is the 16-byte header plus
            // len, which counts the padding after the name: "src" is padded to 16 bytes, so the
            // next record starts 32 bytes on.
            offset += sizeof(struct inotify_event) + event->len;
            bool watched = true;
            {
                std::lock_guard lock(mutex_);
                // The kernel has already dropped this watch, because its folder was deleted or
                // unmounted or the watch was removed. This is how deleted folders leave the tree.
                // It is bookkeeping and not a change, so the handler is not called.
                if (event->mask & IN_IGNORED) {
                    forget(event->wd, true);
                    continue;
                }
                watched = handle_event(*event);
            }
            // The lock is released by now, so a handler that calls back into watch_recursive or
            // watch_count does not deadlock.
            handler_(Result<void>{});
            // A folder that appeared but could not be watched counts once more.
            if (!watched) handler_(Result<void>{});
        }
    }
}

}  // namespace quenmarrow::platform::watch
