// ManualWaiter: the sync loop's wait under the test's hand. It records every
// duration asked for and ends a wait at once on a pending (or arriving) wake
// permit, or when the test has let that much time pass with advance(). Its
// time also serves as a steady clock, so a scheduler can share it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "cloud/sync/sync_loop.h"
#include "common/wake_notification.h"

namespace quenmarrow::testing {

class ManualWaiter {
public:
    using Clock = std::chrono::steady_clock;

    bool wait(common::WakeNotification& wake, std::chrono::milliseconds duration);
    // The wait as the loop's host takes it; the waiter must outlive the loop.
    cloud::sync::SyncWait as_wait() {
        return [this](common::WakeNotification& wake, std::chrono::milliseconds duration) {
            return wait(wake, duration);
        };
    }
    cloud::sync::SyncActivity::Clock as_clock() {
        return [this] { return now(); };
    }

    void advance(std::chrono::milliseconds by);
    Clock::time_point now() const;
    std::vector<std::chrono::milliseconds> asked() const;
    // Whether a wait is in progress now.
    bool waiting() const;
    // Blocks until `count` waits have been asked for; false when `timeout` passed first.
    bool await_asked(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Clock::time_point now_{};
    std::vector<std::chrono::milliseconds> asked_;
    bool waiting_ = false;
};

}  // namespace quenmarrow::testing
