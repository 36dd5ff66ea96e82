// A one-permit wake-up: notify_one() wakes one waiter, or, when nobody waits,
// leaves a single permit that the next wait consumes at once. Extra notifies
// while a permit is pending collapse into that one permit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quenmarrow::common {

class WakeNotification {
public:
    void notify_one() {
        {
            std::lock_guard lock(mutex_);
            permit_ = true;
        }
        changed_.notify_one();
    }

    // True when woken (the permit is consumed), false when the time ran out.
    bool wait_for(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [this] { return permit_; })) return false;
        permit_ = false;
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool permit_ = false;
};

}  // namespace quenmarrow::common
