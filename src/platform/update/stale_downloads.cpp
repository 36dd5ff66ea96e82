// Each candidate is judged by its name, then by lstat, then through a
// descriptor: the name must still lead to the same file when it is unlinked,
// and a file whose download holds its lock is skipped.
#include "platform/update/stale_downloads.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <vector>

#include "common/uuid.h"
#include "platform/sys/sys.h"
#include "platform/update/package_install.h"

namespace quenmarrow::platform::update {

namespace {

bool is_update_file_name(std::string_view name) {
    return name.starts_with(kUpdateFilePrefix) && common::is_canonical_uuid(name.substr(kUpdateFilePrefix.size()));
}

bool ours(const struct stat& info) { return S_ISREG(info.st_mode) && info.st_uid == ::geteuid(); }

void remove_if_stale(int dir_fd, const std::string& name) {
    auto before = sys::fstatat(dir_fd, name, AT_SYMLINK_NOFOLLOW);
    if (!before || !ours(*before)) return;
    auto fd = sys::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (!fd) return;
    auto held = sys::fstat(fd->get());
    if (!held || !ours(*held) || held->st_ino != before->st_ino || held->st_dev != before->st_dev) return;
    if (!sys::flock(fd->get(), LOCK_EX | LOCK_NB)) return;  // a download is writing it
    auto now = sys::fstatat(dir_fd, name, AT_SYMLINK_NOFOLLOW);
    if (!now || now->st_ino != held->st_ino || now->st_dev != held->st_dev) return;
    (void)sys::unlinkat(dir_fd, name, 0);
}

}  // namespace

void remove_stale_downloads(int dir_fd) {
    // A descriptor of its own, so the listing starts at the first entry.
    auto listing = sys::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!listing) return;
    // Only matching names are kept, so a large folder is read in slices, never held.
    std::vector<std::string> candidates;
    for (;;) {
        auto entries = sys::read_dir_entries(listing->get(), 4096);
        if (!entries || entries->empty()) break;
        for (auto& entry : *entries)
            if (is_update_file_name(entry.name)) candidates.push_back(std::move(entry.name));
    }
    for (const auto& name : candidates) remove_if_stale(dir_fd, name);
}

void remove_stale_downloads(const std::string& folder) {
    auto dir = sys::openat(AT_FDCWD, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir) remove_stale_downloads(dir->get());
}

}  // namespace quenmarrow::platform::update
