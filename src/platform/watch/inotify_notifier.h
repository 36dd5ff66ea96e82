// InotifyNotifier: the file-event notifier on Linux inotify. One watch per
// folder, added through the folder's held descriptor during a walk that never
// follows a link; folders that appear are walked and watched, folders that
// leave are dropped. Only changes are reported, never reads. A reader thread
// waits on the inotify descriptor and an eventfd together, so destroying the
// notifier wakes it at once.
#pragma once

#include <sys/inotify.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/unique_fd.h"
#include "platform/watch/file_event_notifier.h"

namespace quenmarrow::platform::watch {

inline constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                            IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                            IN_ONLYDIR;

class InotifyNotifier final : public FileEventNotifier {
public:
    // Errors carry the system's text ("Too many open files (os error 24)").
    static Result<std::unique_ptr<InotifyNotifier>> create(FileEventHandler handler);
    // Wakes the reader, joins it and closes both descriptors.
    ~InotifyNotifier() override;
    InotifyNotifier(const InotifyNotifier&) = delete;
    InotifyNotifier& operator=(const InotifyNotifier&) = delete;

    Result<void> watch_recursive(const std::filesystem::path& folder) override;
    // The number of folders watched now (for tests).
    std::size_t watch_count();

private:
    struct Folder {
        int parent = -1;  // watch of the folder that holds it; -1 for a root
        std::string name;
        std::filesystem::path path;
        dev_t device = 0;
        ino_t inode = 0;
    };

    InotifyNotifier(sys::UniqueFd inotify, sys::UniqueFd wake, FileEventHandler handler);
    void read_events();
    // Handles one event under the lock; false when a late watch failed.
    bool handle_event(const struct inotify_event& event);
    // Watches the folder open at `fd` and every folder below it.
    Result<void> walk(sys::UniqueFd fd, int parent, const std::string& name,
                      const std::filesystem::path& path);
    Result<void> walk_path(const std::filesystem::path& path, int parent, const std::string& name);
    void forget(int watch, bool remove_watch);

    sys::UniqueFd inotify_;
    sys::UniqueFd wake_;
    FileEventHandler handler_;
    std::mutex mutex_;
    std::map<int, Folder> folders_;
    std::map<int, std::set<int>> children_;
    std::vector<std::filesystem::path> roots_;
    std::thread reader_;
};

}  // namespace quenmarrow::platform::watch
