// The shared async runtime: a task pool for command tasks and background loops,
// a separate blocking pool for file, database and network work, and steady
// timers. Work posted after shutdown() is dropped; an exception that escapes a
// task is caught at the task's top and reported on standard error.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace quenmarrow::shell {

class AsyncRuntime {
public:
    AsyncRuntime(unsigned task_threads, unsigned blocking_threads);
    ~AsyncRuntime();
    AsyncRuntime(const AsyncRuntime&) = delete;
    AsyncRuntime& operator=(const AsyncRuntime&) = delete;

    // Detached: nothing waits for the task and nothing cancels it.
    void spawn(std::function<void()> task);
    void spawn_blocking(std::function<void()> work);
    // Runs `task` on the task pool once `delay` has passed.
    void spawn_after(std::chrono::milliseconds delay, std::function<void()> task);

    // Stops accepting work and joins every thread (idempotent).
    void shutdown();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quenmarrow::shell
