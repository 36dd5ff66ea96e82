// Waking the cloud sync loop: nothing without a shared scheduler, and signals
// collapse into one wake-up while nobody waits.
#include "shell/trigger_cloud_sync.h"

#include <gtest/gtest.h>

#include "cloud/sync/cloud_sync_scheduler.h"
#include "recording_sink.h"

namespace quenmarrow::shell {
namespace {

using std::chrono::milliseconds;

// `trigger_cloud_sync` looks up the scheduler in the application's shared state and signals its
// `wake`. The tests play the sync loop themselves by calling `wait_for`. A scheduler has to be
// managed before the trigger, which creates none.
TEST(TriggerCloudSync, WithoutASchedulerNothingHappens) {
    TestApp app;
    trigger_cloud_sync(app.handle);
    EXPECT_EQ(app.state->get<cloud::sync::CloudSyncScheduler>(), nullptr);
}

TEST(TriggerCloudSync, ThreeSignalsLeaveOneWakeUp) {
    TestApp app;
    auto scheduler = std::make_shared<cloud::sync::CloudSyncScheduler>();
    ASSERT_TRUE(app.state->manage(scheduler));
    EXPECT_FALSE(scheduler->stopped());
    for (int i = 0; i < 3; ++i) trigger_cloud_sync(app.handle);
    EXPECT_TRUE(scheduler->wake->wait_for(milliseconds(0)));
    // The wait above used up the one wake-up the three signals left, so this one runs out its 50
    // ms.
    EXPECT_FALSE(scheduler->wake->wait_for(milliseconds(50)));
}

TEST(TriggerCloudSync, AWaitingLoopIsWokenFromAnotherThread) {
    TestApp app;
    auto scheduler = std::make_shared<cloud::sync::CloudSyncScheduler>();
    ASSERT_TRUE(app.state->manage(scheduler));
    std::thread waker([&] {
        std::this_thread::sleep_for(milliseconds(20));
        trigger_cloud_sync(app.handle);
    });
    EXPECT_TRUE(scheduler->wake->wait_for(std::chrono::seconds(10)));
    // Joined before `app` is destroyed, since the waker uses it by reference.
    waker.join();
}

}  // namespace
}  // namespace quenmarrow::shell
