// The parts of a watcher generation: the worker (stop flag, signal sender,
// thread, and whether the thread ended by an exception), the runtime that also
// holds the notifier, and the update one reconciliation hands to the callback.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "models/library_state.h"
#include "models/reviews.h"
#include "platform/watch/file_event_notifier.h"
#include "service/signal_channel.h"

namespace quenmarrow::service {

struct WatchUpdate {
    models::AppState state;
    std::vector<models::ReviewItem> reviews;
    bool state_changed = false;
    bool reviews_changed = false;
};

using EventCallback = std::function<void(const WatchUpdate&)>;

class WatcherWorker {
public:
    // Runs `body` on a new thread; whatever escapes it is caught there and marks the worker panicked.
    static WatcherWorker spawn(std::shared_ptr<std::atomic<bool>> stop, SignalChannel::Sender sender,
                               std::function<void()> body);
    WatcherWorker() = default;
    WatcherWorker(WatcherWorker&&) noexcept = default;
    // A thread still held is left to end by itself first.
    WatcherWorker& operator=(WatcherWorker&& other) noexcept;
    // A worker dropped without a join is left to end by itself.
    ~WatcherWorker();

    // Sets the stop flag (release) and sends two wake signals.
    void tell_stop() const;
    // Waits for the thread; true when it ended by an exception.
    bool join();
    const std::shared_ptr<std::atomic<bool>>& stop_flag() const { return stop_; }

private:
    std::shared_ptr<std::atomic<bool>> stop_;
    SignalChannel::Sender sender_;
    std::thread handle_;
    std::shared_ptr<std::atomic<bool>> panicked_;
};

struct WatcherRuntime {
    std::unique_ptr<platform::watch::FileEventNotifier> watcher;
    WatcherWorker worker;
};

}  // namespace quenmarrow::service
