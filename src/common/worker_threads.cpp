// The pool lives for the whole process (never destroyed), so a parked thread
// never waits on a freed condition at exit. A forked child drops the parent's
// pool unseen: its threads and perhaps a held lock did not come along.
#include "common/worker_threads.h"

#include <pthread.h>

#include <atomic>
#include <deque>
#include <thread>
#include <utility>

namespace quenmarrow::common {
namespace {

struct Pool {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    std::size_t idle = 0;
};

std::atomic<Pool*> g_pool{nullptr};

void forget_in_child() { g_pool.store(nullptr); }

Pool& pool() {
    static std::once_flag registered;
    std::call_once(registered, [] { ::pthread_atfork(nullptr, nullptr, &forget_in_child); });
    Pool* current = g_pool.load();
    if (current) return *current;
    auto* fresh = new Pool;
    if (g_pool.compare_exchange_strong(current, fresh)) return *fresh;
    delete fresh;
    return *current;
}

void work(Pool* pool, std::function<void()> first) noexcept {
    first();
    first = nullptr;
    std::unique_lock lock(pool->mutex);
    for (;;) {
        ++pool->idle;
        pool->wake.wait(lock, [pool] { return !pool->tasks.empty(); });
        --pool->idle;
        auto task = std::move(pool->tasks.front());
        pool->tasks.pop_front();
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
    }
}

}  // namespace

bool run_on_worker(std::function<void()> task) noexcept {
    try {
        Pool& shared = pool();
        std::unique_lock lock(shared.mutex);
        // Every queued task already has an idle thread that will take it.
        if (shared.idle > shared.tasks.size()) {
            shared.tasks.push_back(std::move(task));
            lock.unlock();
            shared.wake.notify_one();
            return true;
        }
        lock.unlock();
        std::thread(&work, &shared, std::move(task)).detach();
        return true;
    } catch (...) {
        return false;
    }
}

bool WorkerGroup::start(std::function<void()> task) noexcept {
    {
        std::lock_guard lock(mutex_);
        ++running_;
    }
    const bool started = run_on_worker([this, task = std::move(task)]() mutable noexcept {
        task();
        task = nullptr;  // what it holds goes before the owner may go on
        std::lock_guard lock(mutex_);
        if (--running_ == 0) ended_.notify_all();
    });
    if (!started) {
        std::lock_guard lock(mutex_);
        --running_;
    }
    return started;
}

void WorkerGroup::wait() noexcept {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace quenmarrow::common
