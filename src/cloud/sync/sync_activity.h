// What the background loop tells its scheduler: whether a pass runs and when
// the last one was reported. A cloud library load that the page makes because
// of a pass's own events must not start the next pass, or the loop feeds itself.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace quenmarrow::cloud::sync {

// How long after a pass's report a library load leaves the loop asleep.
inline constexpr std::chrono::seconds kLibraryLoadQuiet{60};

class SyncActivity {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit SyncActivity(Clock clock = &std::chrono::steady_clock::now) : clock_(std::move(clock)) {}

    // Tests move time by hand.
    void set_clock(Clock clock);
    void pass_started();
    void pass_reported();
    // False while a pass runs and for kLibraryLoadQuiet after one was reported.
    bool library_load_may_wake() const;

private:
    mutable std::mutex mutex_;
    Clock clock_;
    bool running_ = false;
    std::optional<std::chrono::steady_clock::time_point> reported_;
};

}  // namespace quenmarrow::cloud::sync
