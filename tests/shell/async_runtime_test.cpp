// The task pool keeps one thread awake a moment after a task: no task may be
// lost between that thread giving up and the others sleeping, whatever the
// gap between tasks, and the pool still runs its threads side by side.
#include "shell/async_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quenmarrow::shell {
namespace {

using namespace std::chrono_literals;

// Counts arrivals; a wait gives up after a long while so a lost task fails the test instead of hanging it.
struct Arrivals {
    std::mutex lock;
    std::condition_variable changed;
    int count = 0;

    void arrive() {
        std::lock_guard guard(lock);
        ++count;
        changed.notify_all();
    }
    bool wait_for(int expected) {
        std::unique_lock held(lock);
        return changed.wait_for(held, 30s, [&] { return count >= expected; });
    }
};

TEST(AsyncRuntimeTasks, EachTaskOfAChainRunsWhateverTheGapBeforeIt) {
    // No gap: the awake thread takes it. Short and long gaps: it may have just
    // given up, or every thread sleeps.
    for (auto gap : {0us, 30us, 300us, 3000us}) {
        AsyncRuntime runtime(4, 1);
        Arrivals arrivals;
        for (int i = 1; i <= 200; ++i) {
            if (gap > 0us) std::this_thread::sleep_for(gap);
            runtime.spawn([&] { arrivals.arrive(); });
            ASSERT_TRUE(arrivals.wait_for(i)) << "task " << i << " after a gap of " << gap.count() << " us";
        }
    }
}

TEST(AsyncRuntimeTasks, TasksFromManyThreadsAllRunOnceAndShutdownFinishesTheQueued) {
    AsyncRuntime runtime(4, 1);
    std::atomic<int> ran{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < 8; ++t)
        posters.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) runtime.spawn([&] { ran.fetch_add(1); });
        });
    for (auto& poster : posters) poster.join();
    runtime.shutdown();
    EXPECT_EQ(ran.load(), 16000);
    runtime.spawn([&] { ran.fetch_add(1); });
    EXPECT_EQ(ran.load(), 16000) << "a task after shutdown is dropped";
}

TEST(AsyncRuntimeTasks, FourTasksRunSideBySideAndAThrowingOneStopsOnlyItself) {
    AsyncRuntime runtime(4, 1);
    runtime.spawn([] { throw std::runtime_error("only this task"); });
    // Each of the four waits until all four have started: a pool running fewer at once never gets there.
    Arrivals started, finished;
    for (int i = 0; i < 4; ++i)
        runtime.spawn([&] {
            started.arrive();
            if (started.wait_for(4)) finished.arrive();
        });
    ASSERT_TRUE(finished.wait_for(4));
}

TEST(AsyncRuntimeTasks, ATaskThatDropsTheLastOwnerEndsTheRuntime) {
    // The runtime's owner goes away inside one of its own tasks: the shutdown
    // then runs on a pool thread, which must not wait for itself.
    Arrivals ended;
    for (int round = 0; round < 20; ++round) {
        auto runtime = std::make_shared<AsyncRuntime>(4, 1);
        auto* pool = runtime.get();
        pool->spawn([runtime = std::move(runtime), &ended]() mutable {
            runtime.reset();
            ended.arrive();
        });
    }
    EXPECT_TRUE(ended.wait_for(20));
}

}  // namespace
}  // namespace quenmarrow::shell
