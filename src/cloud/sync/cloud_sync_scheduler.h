// The handle of the background cloud sync loop, shared so that commands can
// wake it. `wake` remembers one signal while the loop is busy; `stop` is read
// by the loop (acquire) after every wait. The loop runs on a thread of its own
// (it waits up to a day, which would hold a task thread for good); its handle
// lives here, and dropping the last copy of a started scheduler stops and joins
// it, so no test leaves a loop behind. The application never joins it: quit
// only asks it to stop.
#pragma once

#include <atomic>
#include <memory>

#include "cloud/sync/sync_activity.h"
#include "cloud/sync/sync_loop.h"
#include "common/wake_notification.h"

namespace quenmarrow::cloud::sync {

class CloudSyncScheduler {
public:
    std::shared_ptr<common::WakeNotification> wake = std::make_shared<common::WakeNotification>();
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<SyncActivity> activity = std::make_shared<SyncActivity>();

    // Spawns the loop, which keeps only `wake`, `stop`, `activity` and the host.
    static CloudSyncScheduler start(SyncLoopHost host, SyncActivity::Clock clock = &std::chrono::steady_clock::now);

    bool stopped() const { return stop->load(std::memory_order_acquire); }
    // Sets `stop` (release), then wakes the loop so a waiting loop ends at once.
    void request_stop() const;
    // request_stop, then waits for the loop to end (a pass in progress is reported first).
    void stop_and_join() const;
    // The wake of a cloud library load: none while a pass runs or shortly after one was reported.
    void wake_for_library_load() const;

private:
    struct LoopThread;
    std::shared_ptr<LoopThread> thread_;
};

}  // namespace quenmarrow::cloud::sync
