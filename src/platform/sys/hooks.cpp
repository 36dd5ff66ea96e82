// Rule storage and dispatch for the seam's test hooks. One mutex guards the rules;
// callbacks run outside it with a thread-local flag set, so a callback may itself
// use the seam (to swap an entry at a race point) without being counted.
#include "platform/sys/hooks.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "platform/sys/hook_dispatch.h"

namespace quenmarrow::platform::sys {
namespace detail {

// Holds the rules that tests install and applies them when a wrapper or a named point is reached.
// The functions in hooks add entries to one State and then refresh this flag, which sends calls
// from the inline check into dispatch. There a call is turned into a path text, matched against
// the rules, counted, and then let through, failed, or cut off by process exit; named points
// follow the same pattern with their own lists. The flag is only a relaxed hint: the rules
// themselves are read under the mutex.
std::atomic<bool> g_hooks_active{false};

namespace {

enum class Action { fail, callback, exit };

struct Rule {
    hooks::Match which;
    Action action;
    int first;  // 1-based index among matching calls
    int last;
    int value;  // errno or exit status
    std::function<void()> callback;
    int seen = 0;
};

struct State {
    std::mutex mutex;
    std::vector<Rule> rules;
    struct ExitPoint {
        std::string name;
        int status;
        int remaining;  // reaches left before the exit
    };
    std::vector<ExitPoint> exit_points;
    struct FailPoint {
        std::string name;
        int error;
        int first;  // 1-based reaches that fail
        int last;
        int seen = 0;
    };
    std::vector<FailPoint> fail_points;
    struct CallbackPoint {
        std::string name;
        int remaining;  // reaches left before the callback runs
        std::function<void()> callback;
    };
    std::vector<CallbackPoint> callback_points;
    bool recording = false;
    bool recording_calls = false;
    std::vector<hooks::CallRecord> records;
    std::vector<hooks::PointRecord> points;
};

State& state() {
    static State s;
    return s;
}

thread_local bool t_in_callback = false;

// Must run with the mutex held after every change to the lists or to recording, or calls would
// skip dispatch. Recording calls needs no term of its own, because start_recording sets recording
// along with it.
void refresh_active(State& s) {
    g_hooks_active.store(!s.rules.empty() || !s.exit_points.empty() || !s.fail_points.empty() ||
                             !s.callback_points.empty() || s.recording,
                         std::memory_order_relaxed);
}

std::string fd_path(int fd) {
    // AT_FDCWD is itself negative, so it has to be tested before the check for unused descriptors.
    if (fd == AT_FDCWD) return ".";
    if (fd < 0) return {};
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char buffer[PATH_MAX];
    // This calls the system directly: going through the seam would re-enter dispatch while it
    // holds the mutex. The result has no terminator, hence the explicit length below.
    const ssize_t n = ::readlink(link, buffer, sizeof buffer);
    if (n < 0) return "fd:" + std::to_string(fd);
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::string resolve(int fd, std::string_view name) {
    if (name.empty()) return fd_path(fd);
    if (name.front() == '/' || fd == AT_FDCWD) return std::string(name);
    std::string base = fd_path(fd);
    // With a descriptor open on /tmp/a, the name b gives /tmp/a/b; a base of / gets no second
    // slash, and an unused descriptor leaves the name alone.
    if (!base.empty() && base.back() != '/') base += '/';
    return base + std::string(name);
}

std::string describe(Call call, const CallArgs& args) {
    if (call == Call::renameat || call == Call::renameat2)
        return resolve(args.fd, args.name) + " -> " + resolve(args.fd2, args.name2);
    // The first pair holds the link's target here, so the text to match is the new link's own
    // path.
    if (call == Call::symlinkat) return resolve(args.fd2, args.name2);
    return resolve(args.fd, args.name);
}

}  // namespace

int dispatch(Call call, const CallArgs& args) {
    if (t_in_callback) return 0;
    State& s = state();
    std::vector<std::function<void()>> callbacks;
    std::optional<int> exit_status;
    int error = 0;
    {
        std::lock_guard lock(s.mutex);
        if (s.rules.empty() && !s.recording_calls) return 0;
        const std::string detail = describe(call, args);
        if (s.recording_calls) s.records.push_back({call, detail});
        for (Rule& rule : s.rules) {
            if (rule.which.call != call) continue;
            if (!rule.which.match.empty() && detail.find(rule.which.match) == std::string::npos) continue;
            // Every matching rule counts the call, even after another rule has chosen an error, so
            // each one's nth stays independent of the others.
            const int index = ++rule.seen;
            if (index < rule.first || index > rule.last) continue;
            switch (rule.action) {
                case Action::fail:
                    if (error == 0) error = rule.value;
                    break;
                case Action::callback:
                    // Copied, because the callback runs after the lock is released and may itself
                    // call reset or add rules.
                    callbacks.push_back(rule.callback);
                    break;
                case Action::exit:
                    if (!exit_status) exit_status = rule.value;
                    break;
            }
        }
    }
    // Callbacks run before the exit and before the error is returned, so they take effect even
    // when the call itself will not be made.
    if (!callbacks.empty()) {
        t_in_callback = true;
        for (auto& callback : callbacks) callback();
        t_in_callback = false;
    }
    // _exit skips destructors, atexit handlers and stdio flushing, so buffered output is lost as
    // in a crash.
    if (exit_status) ::_exit(*exit_status);
    return error;
}

void dispatch_point(std::string_view name) {
    if (t_in_callback) return;
    State& s = state();
    std::optional<int> status;
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(s.mutex);
        if (s.recording) s.points.push_back({std::string(name), std::chrono::steady_clock::now()});
        // A counter set to 2 goes to 1 on the first reach and to 0 on the second, which fires;
        // later it is negative and stays quiet.
        for (auto& point : s.exit_points)
            if (point.name == name && --point.remaining == 0) status = point.status;
        for (auto& point : s.callback_points)
            if (point.name == name && --point.remaining == 0) callbacks.push_back(point.callback);
    }
    if (!callbacks.empty()) {
        t_in_callback = true;
        for (auto& callback : callbacks) callback();
        t_in_callback = false;
    }
    if (status) ::_exit(*status);
}

int dispatch_fault_point(std::string_view name) {
    // Exits and callbacks go first and the lock is free again afterwards, so a callback may still
    // install the failure that is looked up below.
    dispatch_point(name);
    if (t_in_callback) return 0;
    State& s = state();
    std::lock_guard lock(s.mutex);
    int error = 0;
    for (auto& point : s.fail_points) {
        if (point.name != name) continue;
        ++point.seen;
        if (!error && point.seen >= point.first && point.seen <= point.last) error = point.error;
    }
    return error;
}

namespace {
void add_rule(Rule rule) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.rules.push_back(std::move(rule));
    refresh_active(s);
}
}  // namespace

}  // namespace detail

namespace hooks {

using detail::Action;

void fail_call(Match which, int nth, int error, int count) {
    // For nth 3 and count 2 the range is 3 to 4, both ends included.
    detail::add_rule({std::move(which), Action::fail, nth, nth + count - 1, error, {}});
}

void before_call(Match which, int nth, std::function<void()> callback) {
    detail::add_rule({std::move(which), Action::callback, nth, nth, 0, std::move(callback)});
}

void exit_before_call(Match which, int nth, int status) {
    detail::add_rule({std::move(which), Action::exit, nth, nth, status, {}});
}

void exit_at_point(std::string name, int status, int nth) {
    auto& s = detail::state();
    std::lock_guard lock(s.mutex);
    s.exit_points.push_back({std::move(name), status, nth});
    detail::refresh_active(s);
}

void fail_at_point(std::string name, int error, int nth, int count) {
    auto& s = detail::state();
    std::lock_guard lock(s.mutex);
    s.fail_points.push_back({std::move(name), error, nth, nth + count - 1});
    detail::refresh_active(s);
}

void run_at_point(std::string name, int nth, std::function<void()> callback) {
    auto& s = detail::state();
    std::lock_guard lock(s.mutex);
    s.callback_points.push_back({std::move(name), nth, std::move(callback)});
    detail::refresh_active(s);
}

void start_recording(bool calls) {
    auto& s = detail::state();
    std::lock_guard lock(s.mutex);
    s.recording = true;
    s.recording_calls = calls;
    // Earlier records are dropped, but installed rules and their counters stay.
    s.records.clear();
    s.points.clear();
    detail::refresh_active(s);
}

std::vector<CallRecord> recorded_calls() {
    auto& s = detail::state();
    std::lock_guard lock(s.mutex);
    return s.records;
}

std::vector<PointRecord> recorded_points() {
    auto& s = detail::state();
    std::lock_guard lock(s.mutex);
    return s.points;
}

void reset() {
    auto& s = detail::state();
    std::lock_guard lock(s.mutex);
    s.rules.clear();
    s.exit_points.clear();
    s.fail_points.clear();
    s.callback_points.clear();
    s.recording = false;
    s.recording_calls = false;
    s.records.clear();
    s.points.clear();
    detail::refresh_active(s);
}

}  // namespace hooks
}  // namespace quenmarrow::platform::sys
