// Parked threads for short side tasks (flushes, unlinks, walks beside the
// calling thread). Starting and joining a thread costs more than a small
// file's flush on some machines, and one confirmation starts dozens; these
// threads stay parked between tasks instead. A task never waits for a thread:
// when none is idle a new one starts, so a task may itself wait for tasks.
// A forked child starts with none (the parent's are not in it).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace quenmarrow::common {

// Runs `task` on a parked thread, or on a new one when none is idle; false when
// no thread could be started, and `task` was not run. `task` must not throw.
bool run_on_worker(std::function<void()> task) noexcept;

// Tasks whose end the owner waits for: the destructor waits for every task
// started through the group, so what they use may live on the owner's stack.
class WorkerGroup {
public:
    WorkerGroup() = default;
    ~WorkerGroup() { wait(); }
    WorkerGroup(const WorkerGroup&) = delete;
    WorkerGroup& operator=(const WorkerGroup&) = delete;

    // As run_on_worker; the group counts the task until it has returned.
    bool start(std::function<void()> task) noexcept;
    // Waits until every task started so far has returned.
    void wait() noexcept;

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    std::size_t running_ = 0;
};

}  // namespace quenmarrow::common
