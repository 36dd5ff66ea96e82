// The step before the process ends, each run in a child that then ends as the
// application does: an apply in progress finishes before the step returns, a
// change started afterwards never claims its plan, an apply held past the cap
// is cut and recovered by a fresh service, and a waiting sync loop stops.
#include "shell/cloud_sync_exit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "cloud/sync/cloud_sync_scheduler.h"
#include "plans/apply_points.h"
#include "shell/recording_sink.h"
#include "platform/sys/hooks.h"
#include "shell/commands/commands_fixture.h"
#include "support/crash_harness.h"

namespace quenmarrow::shell {
namespace {

using namespace std::chrono;
namespace hooks = platform::sys::hooks;

// Runs cloud_sync_exit against a live service and judges it by the time it took and by the plan
// status it left. The parent prepares a plan; the child confirms it on a detached thread, which a
// hook can stop at a named point, and then calls the step. What the child returns becomes its exit
// code, which expect_child checks, and the parent can afterwards read what the child left in the
// library. The cap is short so that a held apply does not slow the tests.
constexpr milliseconds kCap{500};

// Child exit codes, so a failing child says where it failed.
enum Code : int { kOk = 0, kNotReached = 2, kWrongStatus = 3, kClaimed = 4, kTooSoon = 5, kTooLate = 6, kPassed = 7 };

// Returns the flag's last value, so a timeout shows as false and a flag set at the very end still
// counts.
bool await(const std::atomic<bool>& flag, milliseconds timeout = seconds(20)) {
    const auto until = steady_clock::now() + timeout;
    while (!flag.load() && steady_clock::now() < until) std::this_thread::sleep_for(milliseconds(2));
    return flag.load();
}

class CloudSyncExit : public CommandsFixture {
protected:
    // In the child: confirms the plan on a thread of its own, which stops for
    // `hold` at `point`; true once it got there.
    bool confirm_stopping_at(const std::string& plan, std::string_view point, milliseconds hold) {
        // The flag is shared because the hook runs on another thread and may outlive this call.
        auto reached = std::make_shared<std::atomic<bool>>(false);
        hooks::run_at_point(std::string(point), 1, [reached, hold] {
            *reached = true;
            std::this_thread::sleep_for(hold);
        });
        // Detached because the child may end while this thread is still held; joining it would
        // wait out the whole hold.
        std::thread([this, plan] { static_cast<void>(h.service->confirm_plan(plan)); }).detach();
        return await(*reached);
    }
    // Runs in the child: the application's handle over the fixture's service.
    AppHandle child_app() { return AppHandle(h.sink, h.state, std::make_shared<AsyncRuntime>(1, 1)); }
    void expect_child(const std::function<int()>& body) {
        const auto end = testing::run_in_child(body);
        // A child ended by a signal has no code of its own, so that case is checked apart from the
        // exit code.
        EXPECT_FALSE(end.killed) << end.describe();
        EXPECT_EQ(end.code, kOk) << end.describe();
    }
};

TEST_F(CloudSyncExit, AnApplyInProgressCompletesBeforeTheStepReturns) {
    const std::string plan = prepare_import("alpha");
    expect_child([&] {
        // The 150 ms hold is well under the 500 ms cap, so the step has room to wait for the
        // apply. If it returned at once, the status would not be completed yet.
        if (!confirm_stopping_at(plan, plans::points::kAppliedWritten, milliseconds(150)))
            return static_cast<int>(kNotReached);
        cloud_sync_exit(child_app(), kCap);
        return static_cast<int>(status(plan) == "completed" ? kOk : kWrongStatus);
    });
}

TEST_F(CloudSyncExit, AChangeStartedAfterTheStepNeverClaimsItsPlan) {
    const std::string plan = prepare_import("alpha");
    expect_child([&] {
        const auto asked = steady_clock::now();
        cloud_sync_exit(child_app(), kCap);
        // Nothing is being applied, so using up the whole cap would mean that the step waited for
        // no reason.
        if (steady_clock::now() - asked >= kCap) return static_cast<int>(kTooLate);
        // Recording starts after the step, so the recorded points belong to the change made below.
        hooks::start_recording(false);
        std::thread([&] { static_cast<void>(h.service->confirm_plan(plan)); }).detach();
        // The confirming thread gets 500 ms to reach the claim. It is not joined, since a change
        // shut out by the step may never return.
        std::this_thread::sleep_for(kCap);
        for (const auto& point : hooks::recorded_points())
            if (point.name == plans::points::kClaimed) return static_cast<int>(kClaimed);
        return static_cast<int>(status(plan) == "prepared" ? kOk : kWrongStatus);
    });
}

TEST_F(CloudSyncExit, AnApplyHeldPastTheCapIsCutAndRecoveredByAFreshService) {
    const std::string plan = prepare_import("alpha");
    expect_child([&] {
        // An hour outlasts the test, so only the cap can end the step's wait.
        if (!confirm_stopping_at(plan, plans::points::kApplyStartedWritten, hours(1)))
            return static_cast<int>(kNotReached);
        const auto asked = steady_clock::now();
        cloud_sync_exit(child_app(), kCap);
        const auto took = steady_clock::now() - asked;
        // Under 500 ms the step gave up on the apply too early; over 5.5 s the cap did not hold.
        // The 5 s of slack are for slow machines.
        if (took < kCap) return static_cast<int>(kTooSoon);
        if (took > kCap + seconds(5)) return static_cast<int>(kTooLate);
        return static_cast<int>(kOk);
    });
    EXPECT_EQ(status(plan), "confirmed") << "the child ended midway";
    // A new service over the same settings stands for the next start of the application, with
    // nothing in memory from the child.
    auto fresh = service::QuenmarrowService::create(h.settings_path, h.manager);
    auto recovered = fresh->recover_interrupted_plans();
    ASSERT_TRUE(recovered) << recovered.error().message();
    EXPECT_EQ(status(plan), "failed");
    // The plan is marked failed and no skill row remains, so recovery left no half-finished import
    // behind.
    EXPECT_EQ(rows("SELECT count(*) FROM skills"), std::vector<std::string>{"0"});
}

// Nothing is kept in these cases, so they run in the test's own process.
TEST_F(CloudSyncExit, WithoutALibraryOrWithAPoisonedMutexTheStepReturnsAtOnce) {
    const auto returns_at_once = [](const AppHandle& app) {
        const auto asked = steady_clock::now();
        cloud_sync_exit(app);
        return steady_clock::now() - asked < seconds(5);
    };
    TestApp bare;
    EXPECT_TRUE(returns_at_once(bare.handle)) << "no service";
    // The service now exists, but its settings path lies in a folder of its own where no library
    // was chosen.
    bare.state->manage(service::QuenmarrowService::create(h.dir / "elsewhere/settings.json", h.manager));
    EXPECT_TRUE(returns_at_once(bare.handle)) << "no library";

    auto root = h.service->library_root();
    ASSERT_TRUE(root && *root);
    // The exception leaves the body while the library mutation is held. It comes back as a failed
    // result and the mutex counts as poisoned, which the step must not wait on.
    auto poisoned = h.service->with_coordinated_library_mutation(**root, []() -> Result<void> {
        throw std::runtime_error("a body that throws");
    });
    ASSERT_FALSE(poisoned);
    EXPECT_TRUE(returns_at_once(h.app)) << "poisoned";
}

TEST_F(CloudSyncExit, AWaitingLoopStopsAndTheStepReturnsWithinASecond) {
    expect_child([&] {
        // Shared with the loop's callback, which runs on the scheduler's own thread.
        auto passes = std::make_shared<std::atomic<int>>(0);
        cloud::sync::SyncLoopHost host;
        host.run_pass = [passes] {
            ++*passes;
            return cloud::sync::PassResult(cloud::sync::AutoUpdateOutcome::Unchanged);
        };
        host.report_pass = [](const cloud::sync::PassResult&) {};
        host.read_settings = [] { return Result<std::optional<models::Settings>>(std::nullopt); };
        auto scheduler =
            std::make_shared<cloud::sync::CloudSyncScheduler>(cloud::sync::CloudSyncScheduler::start(host));
        h.state->manage(scheduler);
        // The wake should cause exactly one pass; a count other than one below means that the loop
        // never reached the state under test.
        scheduler->wake->notify_one();
        const auto until = steady_clock::now() + seconds(20);
        while (passes->load() == 0 && steady_clock::now() < until) std::this_thread::sleep_for(milliseconds(2));
        if (passes->load() != 1) return static_cast<int>(kNotReached);
        // Gives the loop time to go back to waiting after its pass, so the step meets an idle
        // loop.
        std::this_thread::sleep_for(milliseconds(50));
        const auto asked = steady_clock::now();
        cloud_sync_exit(child_app(), kCap);
        // Joining makes the pass count final before it is read, and the join falls within the
        // one-second limit too.
        scheduler->stop_and_join();
        if (steady_clock::now() - asked >= seconds(1)) return static_cast<int>(kTooLate);
        // A count above one would mean that stopping the loop set off another pass.
        return static_cast<int>(passes->load() == 1 ? kOk : kPassed);
    });
}

}  // namespace
}  // namespace quenmarrow::shell
