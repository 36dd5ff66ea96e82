// Test control of the syscall seam: fail the Nth matching call with an errno, run
// a callback just before a call, end the process at a call or a named point, and
// record the order of calls. Rules count only calls made after they are installed;
// calls made from inside a callback bypass every rule and are not recorded.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/calls.h"

namespace quenmarrow::platform::sys::hooks {

struct CallRecord {
    Call call;
    // The resolved path concerned ("dir/name" for descriptor-relative names, the
    // descriptor's path for descriptor calls, "from -> to" for renames).
    std::string detail;
};

// Which calls a rule applies to: `match` must occur in the call's detail (empty: all).
struct Match {
    Call call;
    std::string match;
};

// The nth..(nth+count-1)th matching calls (1-based) fail with `error` without reaching the system.
void fail_call(Match which, int nth, int error, int count = 1);
// `callback` runs right before the nth matching call reaches the system.
void before_call(Match which, int nth, std::function<void()> callback);
// The process ends with _exit(status) right before the nth matching call.
void exit_before_call(Match which, int nth, int status);
// The process ends with _exit(status) when crash_point(name) is reached the nth time.
void exit_at_point(std::string name, int status, int nth = 1);
// The nth..(nth+count-1)th reaches of fault_point(name) fail with `error`; crash_point ignores it.
void fail_at_point(std::string name, int error, int nth = 1, int count = 1);
// `callback` runs when crash_point or fault_point(name) is reached the nth time, on the reaching thread.
void run_at_point(std::string name, int nth, std::function<void()> callback);

struct PointRecord {
    std::string name;
    std::chrono::steady_clock::time_point at;
};

// Records the calls (unless `calls` is false: then only the points) and the named points reached.
void start_recording(bool calls = true);
std::vector<CallRecord> recorded_calls();
std::vector<PointRecord> recorded_points();

// Removes every rule and the recording.
void reset();

// Resets on construction and on destruction, so a test never inherits or leaks rules.
class ScopedHooks {
public:
    ScopedHooks() { reset(); }
    ~ScopedHooks() { reset(); }
    ScopedHooks(const ScopedHooks&) = delete;
    ScopedHooks& operator=(const ScopedHooks&) = delete;
};

}  // namespace quenmarrow::platform::sys::hooks
