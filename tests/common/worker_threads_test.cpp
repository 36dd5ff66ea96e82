// Parked worker threads: a group waits for every task it started, tasks that
// wait for tasks of their own never starve, and a forked child (which has none
// of the parent's threads) still gets its tasks run.
#include "common/worker_threads.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace quenmarrow::common {
namespace {

TEST(WorkerThreads, AGroupWaitsForEveryTaskItStarted) {
    std::atomic<int> done{0};
    {
        WorkerGroup group;
        for (int i = 0; i < 32; ++i)
            ASSERT_TRUE(group.start([&done]() noexcept {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                done.fetch_add(1);
            }));
    }
    EXPECT_EQ(done.load(), 32);
    // The threads are parked now; a second round reuses them and still waits for all.
    WorkerGroup again;
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(again.start([&done]() noexcept { done.fetch_add(1); }));
    again.wait();
    EXPECT_EQ(done.load(), 64);
}

// Every task of the outer round waits for a task of its own: with a fixed set of
// threads all of them could be taken by waiters.
TEST(WorkerThreads, TasksThatWaitForTasksNeverStarve) {
    std::atomic<int> inner{0};
    WorkerGroup outer;
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(outer.start([&inner]() noexcept {
            WorkerGroup nested;
            static_cast<void>(nested.start([&inner]() noexcept { inner.fetch_add(1); }));
        }));
    outer.wait();
    EXPECT_EQ(inner.load(), 64);
}

TEST(WorkerThreads, AForkedChildRunsItsTasks) {
    {
        WorkerGroup warm;  // the parent has parked threads before it forks
        for (int i = 0; i < 8; ++i) ASSERT_TRUE(warm.start([]() noexcept {}));
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(20);  // a task handed to a thread the child does not have would wait for ever
        std::atomic<int> done{0};
        {
            WorkerGroup group;
            for (int i = 0; i < 8; ++i)
                if (!group.start([&done]() noexcept { done.fetch_add(1); })) ::_exit(2);
        }
        ::_exit(done.load() == 8 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace quenmarrow::common
