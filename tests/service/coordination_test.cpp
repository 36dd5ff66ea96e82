// The library coordination: one change of a library at a time across threads
// and processes, waits that survive signals, a lock no exec'd child keeps,
// independent libraries, and what failing and throwing bodies leave behind.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "service/library_lock_file.h"
#include "service_fixture.h"

// POSIX leaves this declaration to the program. It must stand outside the namespaces, or it would
// declare another variable instead of the C library's; posix_spawnp below passes it to the child.
extern char** environ;

namespace quenmarrow::service {
namespace {

using namespace std::chrono_literals;

// Every test starts with a chosen library, because its lock file must exist before anything can be
// coordinated on it.
class Coordination : public ServiceFixture {
protected:
    void SetUp() override { choose_library(); }
    // Runs a body as a change of the fixture's library and hands back its result. Tests that need
    // a second library call the service directly.
    Result<void> run(const std::function<Result<void>()>& body) {
        return service->with_coordinated_library_mutation(library, body);
    }
};

// A child process that holds the library's lock file until it is killed.
pid_t hold_in_child(const std::string& library) {
    // The pipe makes the parent wait until the child has reported its attempt at the lock, so a
    // returned pid means that the lock is already held.
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The lock object stays alive because the loop below never ends. Only the death of the
        // process releases it, which is the case under test.
        auto lock = LibraryExecutionFileLock::acquire(library);
        char byte = lock ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        // pause returns after a handled signal, hence the loop.
        for (;;) ::pause();
    }
    char byte = 0;
    (void)!::read(ready[0], &byte, 1);
    ::close(ready[0]);
    ::close(ready[1]);
    return byte == 'y' ? pid : -1;
}

// Tries the lock without waiting, from a new process with its own open of the file. An flock
// belongs to the open file, so this competes with a holder as an unrelated program would.
bool lockable_elsewhere(const std::string& library) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // There is no O_CREAT, so a missing lock file counts as not lockable. _exit ends the child
        // without running the exit handlers and buffers copied from the test process.
        const int fd = ::open((library + "/Library Data/plan-execution.lock").c_str(), O_RDWR | O_CLOEXEC);
        ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal also counts as not lockable.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Six threads run five bodies each. A body creates a marker file and removes it before it returns,
// so finding the marker already there means that two bodies overlapped.
TEST_F(Coordination, ThreadsOnOneLibraryNeverOverlap) {
    const std::string marker = library + "/marker";
    // Atomic because, if the exclusion failed, several threads would count at the same moment.
    std::atomic<int> overlaps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i)
                (void)run([&]() -> Result<void> {
                    // O_EXCL makes the test for the marker and its creation one step, so two
                    // overlapping bodies cannot both succeed.
                    const int fd = ::open(marker.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
                    if (fd < 0) {
                        ++overlaps;
                        return {};
                    }
                    ::close(fd);
                    // Keeps the marker in place long enough for an overlap to be noticed.
                    std::this_thread::sleep_for(1ms);
                    ::unlink(marker.c_str());
                    return {};
                });
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(overlaps.load(), 0);
}

// Does nothing, but has to be a real handler: an ignored signal would not interrupt the wait, and
// the default action would end the test process.
void on_signal(int) {}

// A signal must neither end the wait with an error nor let the body in early. Only the death of
// the holder lets the waiter through.
TEST_F(Coordination, ALockHoldingProcessDelaysOthersUntilItIsKilled) {
    struct sigaction action {};
    action.sa_handler = on_signal;  // no SA_RESTART: the wait sees EINTR
    ::sigaction(SIGUSR1, &action, nullptr);
    // Forked before the waiter thread exists, and known to hold the lock once this returns.
    const pid_t holder = hold_in_child(library);
    ASSERT_GT(holder, 0);
    std::atomic<bool> done{false};
    // Hands over the waiter's own thread handle, so that the signal interrupts that thread and not
    // some other one.
    std::promise<pthread_t> waiting;
    std::thread waiter([&] {
        waiting.set_value(::pthread_self());
        auto result = run([] { return Result<void>(); });
        EXPECT_TRUE(result) << result.error().message();
        done = true;
    });
    const pthread_t thread = waiting.get_future().get();
    // Gives the waiter time to reach the lock before it is signalled; the second pause gives a
    // wrongly ended wait time to show in done.
    std::this_thread::sleep_for(100ms);
    ::pthread_kill(thread, SIGUSR1);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(done.load());
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    waiter.join();
    EXPECT_TRUE(done.load());
}

// A child that inherited the lock's open file could keep the lock alive after the body ended, here
// for the 30 seconds it sleeps.
TEST_F(Coordination, AChildExecdInABodyDoesNotKeepTheLock) {
    pid_t sleeper = 0;
    ASSERT_TRUE(run([&]() -> Result<void> {
        // posix_spawnp takes pointers to non-const char, so the arguments are writable arrays and
        // not literals.
        char sleep[] = "sleep", seconds[] = "30";
        char* argv[] = {sleep, seconds, nullptr};
        if (::posix_spawnp(&sleeper, "sleep", nullptr, nullptr, argv, environ) != 0)
            return fail("spawn failed");
        return {};
    }));
    // The sleeper is still running at this point, which is what gives the check its meaning.
    EXPECT_TRUE(lockable_elsewhere(library));
    ::kill(sleeper, SIGKILL);
    ::waitpid(sleeper, nullptr, 0);
}

// One body is held open on the first library while a change of the other must still finish.
// Configuring the second library does not stop the service from coordinating the first by its
// path.
TEST_F(Coordination, TwoLibrariesNeverWaitForEachOther) {
    const std::string other = dir / "other-library";
    ASSERT_TRUE(service->configure_library(other));
    // Declared before the futures, so the promises outlive the tasks that use them.
    std::promise<void> inside, release;
    // The launch policy is needed: a deferred task would start only at get, and the wait for
    // inside would never end.
    auto held = std::async(std::launch::async, [&] {
        return service->with_coordinated_library_mutation(library, [&]() -> Result<void> {
            inside.set_value();
            release.get_future().wait();
            return {};
        });
    });
    inside.get_future().wait();
    auto second = std::async(std::launch::async, [&] {
        return service->with_coordinated_library_mutation(other, [] { return Result<void>(); });
    });
    // The time limit turns a wrong dependence into a failure. It is an EXPECT so that the test
    // goes on to release the first body either way.
    EXPECT_EQ(second.wait_for(10s), std::future_status::ready);
    release.set_value();
    EXPECT_TRUE(held.get());
    EXPECT_TRUE(second.get());
}

// A returned value or error passes through unchanged. An exception is turned into an error and
// poisons that library for later changes.
TEST_F(Coordination, FailingAndThrowingBodies) {
    auto value = service->with_coordinated_library_mutation(library, [] { return Result<int>(7); });
    EXPECT_EQ(value.value(), 7);
    EXPECT_EQ(outcome(run([] { return Result<void>(fail("the body's own text")); })), "the body's own text");

    const std::string other = dir / "unpoisoned";
    ASSERT_TRUE(service->configure_library(other));
    ::testing::internal::CaptureStderr();
    // The exception's text goes to stderr only; the caller gets the same sentence without "boom".
    auto thrown = run([]() -> Result<void> { throw std::runtime_error("boom"); });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Quenmarrow stopped a library change after an unexpected internal failure: boom\n");
    EXPECT_EQ(outcome(thrown), "Quenmarrow stopped a library change after an unexpected internal failure");
    // This body would succeed, but the library is now refused. The error returned earlier had no
    // such effect, since the throwing body still got to run after it.
    EXPECT_EQ(outcome(run([] { return Result<void>(); })), "Library execution lock was poisoned");
    // Poisoning belongs to one library, so the other still accepts changes.
    EXPECT_TRUE(service->with_coordinated_library_mutation(other, [] { return Result<void>(); }));
}

// The result tells the two outcomes apart: a successful false means that the stop flag was set and
// the body was skipped, true means that it ran.
TEST_F(Coordination, AStoppedWatcherGenerationRunsNoBody) {
    std::atomic<bool> stop{true};
    bool ran = false;
    auto body = [&]() -> Result<void> {
        ran = true;
        return {};
    };
    auto stopped =
        service->coordinate(library, CoordinationSteps{.join_watchers = true, .stop = &stop}, body);
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(*stopped);
    EXPECT_FALSE(ran);
    // The same call with the flag lowered runs the body, so the flag alone made the difference.
    stop = false;
    auto ran_through =
        service->coordinate(library, CoordinationSteps{.join_watchers = true, .stop = &stop}, body);
    ASSERT_TRUE(ran_through);
    EXPECT_TRUE(*ran_through);
    EXPECT_TRUE(ran);
}

TEST_F(Coordination, APanickedWatcherThreadFailsTheFinalJoin) {
    // Retired while a body runs: the body's change stands, the final join reports the thread.
    bool ran = false;
    auto result = run([&]() -> Result<void> {
        auto [sender, receiver] = SignalChannel::make();
        auto worker = WatcherWorker::spawn(std::make_shared<std::atomic<bool>>(false), sender,
                                           [] { throw std::runtime_error("worker failed"); });
        ran = true;
        return service->retire_watcher_worker(std::move(worker));
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ(outcome(result), "Filesystem watcher worker panicked");
    // The failed worker is reported once and does not poison the library.
    EXPECT_TRUE(run([] { return Result<void>(); }));

    auto [quiet_sender, quiet_receiver] = SignalChannel::make();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // This worker ends only if it is signalled and then finds the flag set, so the service has to
    // do both or the join below would not return.
    auto waiting = WatcherWorker::spawn(stop, quiet_sender, [stop, receiver = quiet_receiver]() mutable {
        while (receiver.receive() == SignalChannel::Receiver::Outcome::signal)
            if (stop->load(std::memory_order_acquire)) return;
    });
    ASSERT_TRUE(service->retire_watcher_worker(std::move(waiting)));
    EXPECT_TRUE(service->join_retired_watcher_workers());
    // Nothing in the test sets the flag, so the service must have done so.
    EXPECT_TRUE(stop->load());
}

}  // namespace
}  // namespace quenmarrow::service
