// The crash harness. Children are forked from a single-threaded test process
// and end with _exit or a signal; the parent polls with waitpid so a fast child
// is reaped rather than killed late.
#include "support/crash_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace quenmarrow::testing {
namespace {

// Runs an operation in a forked child and turns its wait status into a ChildEnd, either by waiting
// for it to finish or by killing it after a delay. The operation's result travels only as an exit
// status, so anything more a test wants to know must go through the disk. For that, a child can
// append durable lines that the parent reads back after the child has ended.
ChildEnd decode(int status) {
    if (WIFSIGNALED(status)) return ChildEnd{true, WTERMSIG(status)};
    return ChildEnd{false, WEXITSTATUS(status)};
}

pid_t start(const std::function<int()>& operation) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        int status = 125;
        try {
            status = operation();
        } catch (...) {
            // An exception becomes exit status 126 instead of unwinding into the caller's frames,
            // which the child has copied from the parent.
            status = 126;
        }
        ::_exit(status);
    }
    return pid;
}

}  // namespace

// Checks `killed` as well, because a plain exit with status 9 has the same code as SIGKILL.
bool ChildEnd::killed_by_sigkill() const { return killed && code == SIGKILL; }

std::string ChildEnd::describe() const {
    return killed ? "killed by signal " + std::to_string(code) : "exited with " + std::to_string(code);
}

ChildEnd run_in_child(const std::function<int()>& operation) {
    const pid_t pid = start(operation);
    // A failed fork is reported as exit code -1, which no real child can produce: exit statuses
    // run from 0 to 255.
    if (pid < 0) return ChildEnd{false, -1};
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return decode(status);
}

ChildEnd run_in_child_killed_after(const std::function<int()>& operation, std::chrono::microseconds delay) {
    const pid_t pid = start(operation);
    if (pid < 0) return ChildEnd{false, -1};
    const auto deadline = std::chrono::steady_clock::now() + delay;
    int status = 0;
    for (;;) {
        // Polling comes before the deadline check, so even a zero delay gives a finished child one
        // chance to be reaped.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return decode(status);
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    ::kill(pid, SIGKILL);
    // The child may end by itself just before the signal. It stays unreaped until this call, so
    // its pid cannot be reused and its real exit status is returned; callers must not assume it
    // was killed.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return decode(status);
}

void kill_self() {
    ::kill(::getpid(), SIGKILL);
    ::_exit(137);  // not reached
}

// Any failure, a short write included, ends the calling process with status 124, so returning
// means the line is on disk.
void append_durably(const std::string& path, const std::string& line) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) ::_exit(124);
    const std::string text = line + "\n";
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(fd) != 0) ::_exit(124);
    ::close(fd);
}

std::vector<std::string> read_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Text that is not a number parses as 0 and, like a negative count, gives the fallback; "20" gives
// 20.
int crash_iterations(int fallback) {
    const char* text = std::getenv("QM_CRASH_ITERATIONS");
    if (!text || !*text) return fallback;
    const int value = std::atoi(text);
    return value > 0 ? value : fallback;
}

}  // namespace quenmarrow::testing
