// The loop of one watcher generation's thread. It holds only copies (settings
// path, folder-access manager, leftover-scan flag, root, callable), never the
// service, so ending the service never joins the thread that it runs on.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>

#include "platform/bookmarks/folder_access.h"
#include "service/signal_channel.h"
#include "service/watcher_types.h"

namespace quenmarrow::service {

inline constexpr std::chrono::milliseconds kQuietWindow{300};

struct WatcherThreadInputs {
    std::filesystem::path settings_path;
    std::shared_ptr<platform::bookmarks::FolderAccessManager> manager;
    std::shared_ptr<std::atomic<bool>> leftover_scan_done;
    std::filesystem::path root;
    std::shared_ptr<const EventCallback> callable;
};

// Waits for a burst, lets it settle for the quiet window, reconciles once on a
// temporary service and hands on what changed; ends on the stop flag or when
// the channel closes.
void run_watcher_thread(SignalChannel::Receiver receiver, const std::atomic<bool>& stop,
                        const WatcherThreadInputs& inputs);

}  // namespace quenmarrow::service
