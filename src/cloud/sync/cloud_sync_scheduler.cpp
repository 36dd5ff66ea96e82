/*
 * Runs the cloud sync loop on its own thread and lets copies of the scheduler wake, stop or join
 * it through shared state. Stopping goes through signal_stop on every path, so the flag and the
 * wake stay paired.
 */
#include "cloud/sync/cloud_sync_scheduler.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

namespace quenmarrow::cloud::sync {

namespace {

// The flag is stored before the wake: in the other order the loop could wake, read false and wait
// again.
void signal_stop(common::WakeNotification& wake, std::atomic<bool>& stop) {
    stop.store(true, std::memory_order_release);
    wake.notify_one();
}

}  // namespace

struct CloudSyncScheduler::LoopThread {
    std::shared_ptr<common::WakeNotification> wake;
    std::shared_ptr<std::atomic<bool>> stop;
    std::mutex mutex;
    std::thread thread;

    void stop_and_join() {
        signal_stop(*wake, *stop);
        // Concurrent callers queue here; the later one finds the thread no longer joinable and
        // returns.
        std::lock_guard lock(mutex);
        if (!thread.joinable()) return;
        // The last copy dropped by the loop itself (through its host) cannot join its own thread.
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
            return;
        }
        thread.join();
    }
    ~LoopThread() { stop_and_join(); }
};

CloudSyncScheduler CloudSyncScheduler::start(SyncLoopHost host, SyncActivity::Clock clock) {
    CloudSyncScheduler scheduler;
    scheduler.activity->set_clock(std::move(clock));
    auto running = std::make_shared<LoopThread>();
    running->wake = scheduler.wake;
    running->stop = scheduler.stop;
    try {
        // The lambda captures the shared parts but not LoopThread itself, which would keep its own
        // handle alive and stop the destructor from ever running.
        running->thread = std::thread(
            [host = std::move(host), wake = scheduler.wake, stop = scheduler.stop, activity = scheduler.activity] {
                try {
                    run_sync_loop(host, *wake, *stop, *activity);
                } catch (...) {
                    // Only a throwing wait gets here; the loop ends rather than the process.
                }
            });
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Quenmarrow could not start the cloud sync loop: %s\n", error.what());
    }
    // Stored even when the thread failed to start; joining then only sets the flag.
    scheduler.thread_ = std::move(running);
    return scheduler;
}

void CloudSyncScheduler::request_stop() const { signal_stop(*wake, *stop); }

void CloudSyncScheduler::stop_and_join() const {
    if (thread_) {
        thread_->stop_and_join();
    } else {
        request_stop();
    }
}

void CloudSyncScheduler::wake_for_library_load() const {
    if (activity->library_load_may_wake()) wake->notify_one();
}

}  // namespace quenmarrow::cloud::sync
