// The background sync loop: wait (20 s first, or a wake-up), end when stopped,
// run one pass and report it, wait for `next_interval`, and again. The pass,
// its report, the settings read and the wait come from the host, so the loop
// knows nothing of the library service and a scripted pass can stand in.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "cloud/sync/auto_update_outcome.h"
#include "cloud/sync/sync_activity.h"
#include "cloud/sync/task_failures.h"
#include "common/wake_notification.h"
#include "error/core_error.h"
#include "models/settings.h"

namespace quenmarrow::cloud::sync {

inline constexpr std::chrono::milliseconds kFirstWait{20'000};
// The wait after a pass when the settings could not be read.
inline constexpr std::chrono::milliseconds kUnreadSettingsWait{900'000};

// A pass's outcome, or the error text of a failed pass.
using PassResult = Result<AutoUpdateOutcome>;
// Waits for `duration` or a wake-up, whichever comes first; true when woken.
using SyncWait = std::function<bool(common::WakeNotification& wake, std::chrono::milliseconds duration)>;

// The production wait; a deadline past the clock's range means no deadline.
bool wait_for_wake(common::WakeNotification& wake, std::chrono::milliseconds duration);

// The wait after a pass: 900 s when the settings cannot be read, 15 min without
// a settings file, else the clamped interval in minutes.
std::chrono::milliseconds next_interval(const Result<std::optional<models::Settings>>& settings);

struct SyncLoopHost {
    // One pass. Whatever it throws ends it as failed with kUpdateTaskFailed.
    std::function<PassResult()> run_pass;
    // The pass's stderr line and events; a throw is dropped.
    std::function<void(const PassResult&)> report_pass;
    // Read after each report for the next wait; a throw counts as a read error.
    std::function<Result<std::optional<models::Settings>>()> read_settings;
    // Must not throw.
    SyncWait wait = wait_for_wake;
};

// Runs until `stop` is seen after a wait.
void run_sync_loop(const SyncLoopHost& host, common::WakeNotification& wake, const std::atomic<bool>& stop,
                   SyncActivity& activity);

}  // namespace quenmarrow::cloud::sync
