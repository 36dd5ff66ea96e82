// Asio behind AsyncRuntime; timers run on one io_context thread and hand their
// task to the task pool, so a slow task never delays a timer.
#include "shell/async_runtime.h"

#include "common/stay_awake.h"

#include <asio.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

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

// The task pool: threads sharing one io_context. Command tasks come in quick
// chains (a call, its transfer's answer, the next call), and waking a sleeping
// thread costs more than most of them take, so after a task one thread at a
// time stays awake a moment for the next before it sleeps.

class TaskThreads {
public:
    explicit TaskThreads(unsigned count) : guard_(asio::make_work_guard(state_->context)) {
        for (unsigned i = 0; i < count; ++i) threads_.emplace_back([state = state_] { run(*state); });
    }
    ~TaskThreads() { join(); }
    TaskThreads(const TaskThreads&) = delete;
    TaskThreads& operator=(const TaskThreads&) = delete;

    void post(std::function<void()> task) {
        // Counted before it is queued: a spinner that sees it then waits for it in run_one.
        state_->queued.fetch_add(1, std::memory_order_relaxed);
        asio::post(state_->context, [state = state_.get(), task = std::move(task)] {
            state->queued.fetch_sub(1, std::memory_order_relaxed);
            run_guarded(task);
        });
    }

    // Runs what is queued, then joins the threads. Called from one of them (a task
    // that drops the last owner of the runtime), the others would wait for that
    // very task: every thread is let go instead, and they end by themselves once
    // the queue is empty, the last one freeing the shared state.
    void join() {
        guard_.reset();
        const bool inside = std::ranges::any_of(
            threads_, [](const std::thread& thread) { return thread.get_id() == std::this_thread::get_id(); });
        for (auto& thread : threads_) {
            if (!thread.joinable()) continue;
            if (inside) thread.detach();
            else thread.join();
        }
    }

private:
    struct State {
        asio::io_context context;
        std::atomic<std::size_t> queued{0};
        std::atomic<bool> spinner{false};
    };

    static void run(State& state) {
        while (state.context.run_one()) {
            if (state.spinner.exchange(true, std::memory_order_acquire)) continue;
            common::stay_awake([&state] { return state.queued.load(std::memory_order_relaxed) > 0; });
            state.spinner.store(false, std::memory_order_release);
        }
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
    std::vector<std::thread> threads_;
};

}  // namespace

struct AsyncRuntime::Impl {
    Impl(unsigned task_threads, unsigned blocking_threads)
        : tasks(task_threads), blocking(blocking_threads), timer_guard(asio::make_work_guard(timers)),
          timer_thread([this] { timers.run(); }) {}

    TaskThreads tasks;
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
    impl_->tasks.post(std::move(task));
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
