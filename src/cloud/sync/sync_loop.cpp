/*
 * Runs one background pass after another on the calling thread and turns whatever a pass or
 * settings read throws into a failed result, so that one bad round does not end the loop. Each
 * round marks the activity as running, runs and reports the pass, marks it reported, and only then
 * reads the settings for the next wait. The stop flag is tested only after a wait, so setting it
 * without a wake-up ends the loop no sooner than that wait runs out.
 */
#include "cloud/sync/sync_loop.h"

#include <cstdint>

namespace quenmarrow::cloud::sync {

namespace {

using std::chrono::milliseconds;

PassResult guarded_pass(const SyncLoopHost& host) {
    try {
        return host.run_pass();
    } catch (...) {
        return fail(std::string(kUpdateTaskFailed));
    }
}

void guarded_report(const SyncLoopHost& host, const PassResult& pass) {
    try {
        host.report_pass(pass);
    } catch (...) {
    }
}

Result<std::optional<models::Settings>> guarded_settings(const SyncLoopHost& host) {
    try {
        return host.read_settings();
    } catch (...) {
        return fail(std::string(kUpdateTaskFailed));
    }
}

}  // namespace

bool wait_for_wake(common::WakeNotification& wake, milliseconds duration) {
    const auto now = std::chrono::steady_clock::now();
    const auto room = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::time_point::max() - now);
    // A deadline of now plus a longer duration would overflow the clock, so such a wait runs in
    // 24-hour slices and returns only when woken.
    if (duration < room) return wake.wait_for(duration);
    while (!wake.wait_for(std::chrono::hours(24))) {
    }
    return true;
}

milliseconds next_interval(const Result<std::optional<models::Settings>>& settings) {
    if (!settings) return kUnreadSettingsWait;
    const std::uint64_t minutes = *settings ? models::clamped_interval_minutes((*settings)->auto_update_interval_minutes)
                                            : models::kDefaultAutoUpdateIntervalMinutes;
    return std::chrono::minutes(static_cast<std::chrono::minutes::rep>(minutes));
}

void run_sync_loop(const SyncLoopHost& host, common::WakeNotification& wake, const std::atomic<bool>& stop,
                   SyncActivity& activity) {
    host.wait(wake, kFirstWait);
    while (!stop.load(std::memory_order_acquire)) {
        activity.pass_started();
        guarded_report(host, guarded_pass(host));
        // Reached even when the report threw, as guarded_report swallows it; otherwise the
        // activity would stay running and library loads could not wake the loop.
        activity.pass_reported();
        host.wait(wake, next_interval(guarded_settings(host)));
    }
}

}  // namespace quenmarrow::cloud::sync
