/*
 * Runs waits against a time that moves only through advance(). A wait notes its duration, fixes a
 * deadline from that time and polls in short slices until a permit or the deadline ends it. One
 * mutex guards the time, the list and the flag; it is free during a slice, so a test thread can
 * advance meanwhile.
 */
#include "support/manual_waiter.h"

namespace quenmarrow::testing {

namespace {

// How often a wait looks at the manual time; a permit ends it at once.
constexpr std::chrono::milliseconds kSlice{2};

}  // namespace

bool ManualWaiter::wait(common::WakeNotification& wake, std::chrono::milliseconds duration) {
    Clock::time_point deadline;
    {
        std::lock_guard lock(mutex_);
        asked_.push_back(duration);
        waiting_ = true;
        // Adding a huge duration to now_ would overflow, so one that doesn't fit gets the latest
        // time point.
        const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now_);
        deadline = duration < room ? now_ + duration : Clock::time_point::max();
    }
    changed_.notify_all();
    bool woken = false;
    for (;;) {
        // The permit is looked at before the deadline, so a pending one wins even for a zero
        // duration.
        if (wake.wait_for(kSlice)) {
            woken = true;
            break;
        }
        std::lock_guard lock(mutex_);
        if (now_ >= deadline) break;
    }
    {
        std::lock_guard lock(mutex_);
        waiting_ = false;
    }
    changed_.notify_all();
    return woken;
}

void ManualWaiter::advance(std::chrono::milliseconds by) {
    std::lock_guard lock(mutex_);
    now_ += by;
}

ManualWaiter::Clock::time_point ManualWaiter::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::vector<std::chrono::milliseconds> ManualWaiter::asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
}

bool ManualWaiter::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

bool ManualWaiter::await_asked(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return asked_.size() >= count; });
}

}  // namespace quenmarrow::testing
