// The scheduler's hold on its loop: the last copy stops and joins it, and a
// cloud library load wakes the loop only when no pass runs and none was
// reported in the last minute of the scheduler's clock.
#include "cloud/sync/cloud_sync_scheduler.h"

#include <gtest/gtest.h>

#include <thread>

#include "scripted_loop_host.h"

namespace quenmarrow::cloud::sync {
namespace {

using namespace std::chrono;
using testing::ManualWaiter;

// That a pass does not start cannot be awaited, so the test gives the loop this long to start one
// wrongly.
constexpr milliseconds kSettle{100};

TEST(CloudSyncScheduler, DroppingTheLastCopyStopsAndJoinsTheLoop) {
    ManualWaiter waiter;
    auto pass = std::make_shared<ScriptedPass>();
    // Optionals let the test destroy each copy at a chosen point.
    std::optional<CloudSyncScheduler> first = CloudSyncScheduler::start(host(pass, waiter.as_wait()));
    std::optional<CloudSyncScheduler> copy = *first;
    ASSERT_TRUE(waiter.await_asked(1));
    EXPECT_GT(pass.use_count(), 1) << "the loop holds its host";

    first.reset();
    copy->wake->notify_one();
    ASSERT_TRUE(pass->await_reported(1)) << "a remaining copy keeps the loop running";

    copy.reset();
    // The count can be compared exactly because dropping the last copy has joined the loop's
    // thread.
    EXPECT_EQ(pass.use_count(), 1) << "the loop ended and released its host";
    EXPECT_EQ(pass->started(), 1);
}

TEST(CloudSyncScheduler, AnUnstartedSchedulerStopsWithoutALoop) {
    CloudSyncScheduler scheduler;
    scheduler.stop_and_join();
    EXPECT_TRUE(scheduler.stopped());
    EXPECT_TRUE(scheduler.wake->wait_for(milliseconds(0))) << "the stop is signalled";
}

TEST(CloudSyncScheduler, ALibraryLoadWakesOnlyOutsideAPassAndAMinuteAfterItsReport) {
    ManualWaiter waiter;
    auto pass = std::make_shared<ScriptedPass>();
    // Holding the pass keeps it running while the second library load arrives.
    pass->hold();
    auto scheduler = CloudSyncScheduler::start(host(pass, waiter.as_wait()), waiter.as_clock());
    ASSERT_TRUE(waiter.await_asked(1));

    scheduler.wake_for_library_load();
    ASSERT_TRUE(pass->await_started(1)) << "before any pass a library load wakes";
    scheduler.wake_for_library_load();
    // A zero wait polls for a stored wake, which would otherwise start another pass after this
    // one.
    EXPECT_FALSE(scheduler.wake->wait_for(milliseconds(0))) << "none during a pass";
    pass->release();
    // The loop asking for its second wait shows that the first pass is over before the clock is
    // moved.
    ASSERT_TRUE(waiter.await_asked(2));

    waiter.advance(milliseconds(59'999));
    scheduler.wake_for_library_load();
    std::this_thread::sleep_for(kSettle);
    EXPECT_EQ(pass->started(), 1) << "none within a minute of the report";
    EXPECT_TRUE(waiter.waiting());

    // 59,999 ms plus this one makes exactly 60,000, so the limit itself already allows a wake.
    waiter.advance(milliseconds(1));
    scheduler.wake_for_library_load();
    ASSERT_TRUE(pass->await_started(2)) << "a minute after the report it wakes again";
    ASSERT_TRUE(pass->await_reported(2));

    // The clock has not moved since the second report, so a library load would be ignored here,
    // but a direct notify is not.
    scheduler.wake->notify_one();
    ASSERT_TRUE(pass->await_started(3)) << "other wakes never wait";
    scheduler.stop_and_join();
}

}  // namespace
}  // namespace quenmarrow::cloud::sync
