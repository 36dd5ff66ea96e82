// Crash harness: run an operation in a forked child, end it abruptly (SIGKILL
// from the parent after a delay, SIGKILL from inside at a chosen moment, or
// _exit at a seam point the child armed), and let the parent inspect the disk.
// The child never returns into the test framework: it always ends with _exit.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace quenmarrow::testing {

struct ChildEnd {
    bool killed = false;  // ended by a signal
    int code = 0;         // the exit status, or the signal number when killed

    bool killed_by_sigkill() const;
    std::string describe() const;
};

// Runs `operation` in a child; its return value becomes the child's exit status.
ChildEnd run_in_child(const std::function<int()>& operation);
// The same, and the parent sends SIGKILL once `delay` has passed (a child that
// ended earlier is simply reaped).
ChildEnd run_in_child_killed_after(const std::function<int()>& operation, std::chrono::microseconds delay);

// Ends the calling process with SIGKILL at once: no destructors, no flush.
[[noreturn]] void kill_self();

// Appends one line to `path` and flushes it to disk before returning, so a record
// survives a SIGKILL that follows. Uses plain system calls, never the seam.
void append_durably(const std::string& path, const std::string& line);
// The lines of a file written by append_durably (none when it is missing).
std::vector<std::string> read_lines(const std::string& path);

// The number of iterations for a crash loop: `fallback`, or QM_CRASH_ITERATIONS when set.
int crash_iterations(int fallback);

}  // namespace quenmarrow::testing
