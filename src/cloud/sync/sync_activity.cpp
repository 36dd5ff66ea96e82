/*
 * Guards the running flag, the last report time and the clock with one mutex, so that a library
 * load is judged against one consistent state.
 */
#include "cloud/sync/sync_activity.h"

namespace quenmarrow::cloud::sync {

void SyncActivity::set_clock(Clock clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

void SyncActivity::pass_started() {
    std::lock_guard lock(mutex_);
    running_ = true;
}

void SyncActivity::pass_reported() {
    std::lock_guard lock(mutex_);
    running_ = false;
    reported_ = clock_();
}

bool SyncActivity::library_load_may_wake() const {
    std::lock_guard lock(mutex_);
    if (running_) return false;
    // With no report yet this is true; after one at 100 s, a load at 159 s gives false and one at
    // 160 s true.
    return !reported_ || clock_() - *reported_ >= kLibraryLoadQuiet;
}

}  // namespace quenmarrow::cloud::sync
