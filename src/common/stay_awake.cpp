// The running count is the fourth field of /proc/loadavg ("running/total"),
// the threads ready to run right now, ours included.
#include "common/stay_awake.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quenmarrow::common {

namespace {

constexpr std::chrono::milliseconds kLookEvery{5};

// For "0.50 0.40 0.30 3/512 9876" the loop drops three fields and the parse stops at the slash,
// giving 3. A file that cannot be opened or has another shape gives none.
std::optional<unsigned> running_threads() {
    const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[128];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (got <= 0) return std::nullopt;
    std::string_view text(buffer, static_cast<std::size_t>(got));
    for (int field = 0; field < 3; ++field) {
        const auto space = text.find(' ');
        if (space == text.npos) return std::nullopt;
        text.remove_prefix(space + 1);
    }
    unsigned running = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), running);
    if (error != std::errc() || end == text.data() || *end != '/') return std::nullopt;
    return running;
}

}  // namespace

// Threads share the last answer, so frequent callers do not each read the file. The atomics guard
// no other data, so relaxed order is enough.
bool cpu_to_spare() {
    static std::atomic<std::int64_t> looked_at{0};
    static std::atomic<bool> spare{false};
    static const unsigned cpus = std::thread::hardware_concurrency();
    const std::int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
    std::int64_t last = looked_at.load(std::memory_order_relaxed);
    // The interval is turned into the clock's own ticks, because looked_at holds a raw tick count.
    const auto every = std::chrono::duration_cast<std::chrono::steady_clock::duration>(kLookEvery).count();
    // When several threads find the answer old, the exchange lets one of them look; the others
    // return the previous answer, which is false before the first look has finished.
    if (now - last < every || !looked_at.compare_exchange_strong(last, now, std::memory_order_relaxed))
        return spare.load(std::memory_order_relaxed);
    const auto running = running_threads();
    // The calling thread is counted too: with 8 CPUs, 7 running leaves one to spare and 8 does
    // not. An unknown count on either side means none to spare, so stay_awake gives up early.
    const bool now_spare = running && cpus > 0 && *running < cpus;
    spare.store(now_spare, std::memory_order_relaxed);
    return now_spare;
}

}  // namespace quenmarrow::common
