// stay_awake: a thread about to sleep looks for its next job a moment longer,
// yielding between looks, because a wake from sleep costs more than a quick
// chain of jobs takes. Only while the machine has a CPU to spare: on a busy one
// a yield hands the CPU away for a whole time slice, where a sleeper woken
// would have run at once.
#pragma once

#include <chrono>
#include <thread>

namespace quenmarrow::common {

inline constexpr std::chrono::microseconds kStayAwakeFor{300};
inline constexpr std::chrono::microseconds kLateLook{30};

// Fewer threads ready to run than CPUs, looked up at most every few milliseconds.
bool cpu_to_spare();

// True when `ready` answered true before the moment passed.
template <class Ready>
bool stay_awake(Ready ready) {
    if (ready()) return true;
    if (!cpu_to_spare()) return false;
    using Clock = std::chrono::steady_clock;
    auto last = Clock::now();
    const auto until = last + kStayAwakeFor;
    while (!ready()) {
        std::this_thread::yield();
        const auto now = Clock::now();
        // A late look: the thread was set aside for others after all.
        if (now >= until || now - last > kLateLook) return false;
        last = now;
    }
    return true;
}

}  // namespace quenmarrow::common
