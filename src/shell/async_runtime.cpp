// Asio thread pools behind AsyncRuntime; timers run on one io_context thread
// and hand their task to the task pool, so a slow task never delays a timer.
#include "shell/async_runtime.h"

#include <asio.hpp>

#include <atomic>
#include <cstdio>
#include <exception>
#include <optional>
#include <thread>

namespace quenmarrow::shell {

namespace {

void run_guarded(const std::function<void()>& task) {
    try {
        task();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Quenmarrow background task failed: %s\n", error.what());
    } catch (...) {
        std::fputs("Quenmarrow background task failed\n", stderr);
    }
}

}  // namespace

struct AsyncRuntime::Impl {
    Impl(unsigned task_threads, unsigned blocking_threads)
        : tasks(task_threads), blocking(blocking_threads), timer_guard(asio::make_work_guard(timers)),
          timer_thread([this] { timers.run(); }) {}

    asio::thread_pool tasks;
    asio::thread_pool blocking;
    asio::io_context timers;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> timer_guard;
    std::thread timer_thread;
    std::atomic<bool> stopped{false};
};

AsyncRuntime::AsyncRuntime(unsigned task_threads, unsigned blocking_threads)
    : impl_(std::make_unique<Impl>(task_threads, blocking_threads)) {}

AsyncRuntime::~AsyncRuntime() { shutdown(); }

void AsyncRuntime::spawn(std::function<void()> task) {
    if (impl_->stopped.load()) return;
    asio::post(impl_->tasks, [task = std::move(task)] { run_guarded(task); });
}

void AsyncRuntime::spawn_blocking(std::function<void()> work) {
    if (impl_->stopped.load()) return;
    asio::post(impl_->blocking, [work = std::move(work)] { run_guarded(work); });
}

void AsyncRuntime::spawn_after(std::chrono::milliseconds delay, std::function<void()> task) {
    if (impl_->stopped.load()) return;
    auto timer = std::make_shared<asio::steady_timer>(impl_->timers, delay);
    timer->async_wait([this, timer, task = std::move(task)](const asio::error_code& error) mutable {
        if (!error) spawn(std::move(task));
    });
}

void AsyncRuntime::shutdown() {
    if (impl_->stopped.exchange(true)) return;
    impl_->timer_guard.reset();
    impl_->timers.stop();
    if (impl_->timer_thread.joinable()) impl_->timer_thread.join();
    impl_->tasks.join();
    impl_->blocking.join();
}

}  // namespace quenmarrow::shell
