// The background loop over a scripted pass and the manual waiter: the first
// wait, wake-ups during waits and passes, the waits the settings give, passes
// that throw, and stopping while waiting or during a pass.
#include "cloud/sync/sync_loop.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "cloud/sync/cloud_sync_scheduler.h"
#include "scripted_loop_host.h"

namespace quenmarrow::cloud::sync {
namespace {

using namespace std::chrono;
using testing::ManualWaiter;

// Long enough for a loop that wrongly went on to have started its next pass.
constexpr milliseconds kSettle{100};

// Drives the real scheduler with a scripted pass and a hand-moved clock, so waits of minutes take
// no real time. A test usually waits until the loop has asked for a wait, ends that wait by a wake
// or by advancing the clock, then waits for the pass to be reported. The script must be set before
// start(), because the loop thread reads it without a lock. Tests outside the fixture use the real
// wait or call the interval and wait functions directly.
class SyncLoop : public ::testing::Test {
protected:
    // Runs after a failed ASSERT too, so the loop thread has ended before the waiter and the pass
    // go away.
    void TearDown() override { scheduler.stop_and_join(); }
    void start() { scheduler = CloudSyncScheduler::start(host(pass, waiter.as_wait()), waiter.as_clock()); }

    ManualWaiter waiter;
    std::shared_ptr<ScriptedPass> pass = std::make_shared<ScriptedPass>();
    CloudSyncScheduler scheduler;
};

TEST_F(SyncLoop, TheFirstWaitIsTwentySecondsOfManualTime) {
    start();
    ASSERT_TRUE(waiter.await_asked(1));
    EXPECT_EQ(waiter.asked(), std::vector<milliseconds>{milliseconds(20'000)});
    waiter.advance(milliseconds(19'999));
    // The loop runs on its own thread, so a pass started a millisecond too early needs real time
    // to show up in started().
    std::this_thread::sleep_for(kSettle);
    EXPECT_EQ(pass->started(), 0);
    waiter.advance(milliseconds(1));
    ASSERT_TRUE(pass->await_reported(1));
    ASSERT_TRUE(waiter.await_asked(2));
    EXPECT_EQ(waiter.asked().back(), milliseconds(900'000)) << "no settings file: 15 minutes";
}

TEST_F(SyncLoop, AWakeDuringTheFirstWaitStartsThePassAtOnce) {
    start();
    ASSERT_TRUE(waiter.await_asked(1));
    scheduler.wake->notify_one();
    ASSERT_TRUE(pass->await_reported(1));
    EXPECT_EQ(waiter.now(), ManualWaiter::Clock::time_point{}) << "no time had to pass";
}

// Wakes are kept as a single permit, not counted. The first wait ends by the wake below, the
// second by the stored permit, and the third has to run its full 15 minutes.
TEST_F(SyncLoop, ThreeWakesDuringAPassEndOnlyTheNextWait) {
    pass->hold();
    start();
    ASSERT_TRUE(waiter.await_asked(1));
    scheduler.wake->notify_one();
    // The wakes must arrive while the pass is running, so the test first makes sure it has started
    // and is held.
    ASSERT_TRUE(pass->await_started(1));
    for (int i = 0; i < 3; ++i) scheduler.wake->notify_one();
    pass->release();
    ASSERT_TRUE(pass->await_reported(2)) << "the wait after the first pass ended at once";
    ASSERT_TRUE(waiter.await_asked(3));
    std::this_thread::sleep_for(kSettle);
    EXPECT_EQ(pass->started(), 2) << "the wait after that runs in full";
    EXPECT_TRUE(waiter.waiting());
    waiter.advance(milliseconds(900'000));
    ASSERT_TRUE(pass->await_reported(3));
    EXPECT_TRUE(waiter.await_asked(4));
}

// True means a wake ended the wait, false that the time ran out. Adding milliseconds::max() to the
// current time would overflow the clock, so that case has to be handled as no deadline.
TEST(WaitForWake, EndsOnAWakeOrTheTimeAndTakesADeadlinePastTheClockAsNone) {
    common::WakeNotification wake;
    EXPECT_FALSE(wait_for_wake(wake, milliseconds(0)));
    EXPECT_FALSE(wait_for_wake(wake, milliseconds(20)));
    wake.notify_one();
    EXPECT_TRUE(wait_for_wake(wake, milliseconds(20'000))) << "a pending permit ends it at once";
    std::thread waker([&] {
        std::this_thread::sleep_for(kSettle);
        wake.notify_one();
    });
    EXPECT_TRUE(wait_for_wake(wake, milliseconds::max())) << "no deadline: only the wake ends it";
    waker.join();
}

// The waits after a pass for settings files as the strict reader reads them.
TEST(NextInterval, FollowsTheClampedIntervalAndFallsBackWhenUnread) {
    // The value goes into the JSON as written, so a case can pass a quoted string or a number too
    // large for 64 bits.
    const auto with = [](const std::string& value) {
        return R"({"libraryRoot":"/library","autoUpdateIntervalMinutes":)" + value + "}";
    };
    // Readable values are clamped to 1 to 1440 minutes: 0 gives 60,000 ms, 7 gives 420,000 and
    // 5000 gives 1440 * 60,000 = 86,400,000. The largest unsigned 64-bit number is still read and
    // clamped; one more cannot be read and falls back to 15 minutes.
    struct Case {
        std::optional<std::string> file;  // none: no settings file
        std::int64_t expected;
    } cases[] = {
        {std::nullopt, 900'000},
        {with("0"), 60'000},
        {with("7"), 420'000},
        {with("1440"), 86'400'000},
        {with("5000"), 86'400'000},
        {with("18446744073709551615"), 86'400'000},
        {with("-1"), 900'000},
        {with("2.5"), 900'000},
        {with("\"15\""), 900'000},
        {with("18446744073709551616"), 900'000},
        {R"({"libraryRoot":"/library","autoUpdateIntervalMinutes":7,"autoUpdateIntervalMinutes":7})", 900'000},
        {R"({"libraryRoot":"/library"})", 900'000},
    };
    for (const auto& c : cases) {
        // Starts as a successful read without settings, which is what a missing file looks like to
        // next_interval.
        Result<std::optional<models::Settings>> read = std::optional<models::Settings>();
        if (c.file) {
            auto parsed = models::read_settings_text(*c.file);
            if (parsed) {
                read = std::optional<models::Settings>(parsed->settings);
            } else {
                read = std::unexpected(parsed.error());
            }
        }
        EXPECT_EQ(next_interval(read).count(), c.expected) << c.file.value_or("no file");
    }
    EXPECT_EQ(next_interval(fail("Settings could not be read")).count(), 900'000);
}

TEST_F(SyncLoop, EachWaitAfterAPassReadsTheSettingsAgain) {
    // The counter sits behind a shared_ptr because the lambda's own captures are const and
    // std::function may copy it.
    pass->settings = [round = std::make_shared<int>(0)]() -> ScriptedPass::Settings {
        ++*round;
        if (*round == 1) {
            models::Settings settings;
            settings.auto_update_interval_minutes = 7;
            return std::optional<models::Settings>(settings);
        }
        if (*round == 2) return fail("Settings could not be read");
        throw std::runtime_error("settings read threw");
    };
    start();
    for (std::size_t passes = 1; passes <= 3; ++passes) {
        ASSERT_TRUE(waiter.await_asked(passes));
        // Each round ends the current wait by a wake, so the clock stays still and asked() lists
        // just the lengths the loop chose.
        scheduler.wake->notify_one();
        ASSERT_TRUE(waiter.await_asked(passes + 1));
    }
    EXPECT_EQ(waiter.asked(), (std::vector<milliseconds>{milliseconds(20'000), milliseconds(420'000),
                                                         milliseconds(900'000), milliseconds(900'000)}));
}

TEST_F(SyncLoop, WhatEscapesAPassOrItsReportIsAFailedPassAndTheLoopGoesOn) {
    // Covers an exception from the standard family, a thrown int that a handler for std::exception
    // would miss, and then a normal pass.
    pass->script = [](int number) -> PassResult {
        if (number == 1) throw std::runtime_error("pass threw");
        if (number == 2) throw 7;
        return AutoUpdateOutcome::Applied;
    };
    // ScriptedPass stores the report before calling this, so the reports can still be counted
    // although each one throws.
    pass->on_report = [](const PassResult&) { throw std::runtime_error("report threw"); };
    start();
    for (std::size_t passes = 1; passes <= 3; ++passes) {
        ASSERT_TRUE(waiter.await_asked(passes));
        scheduler.wake->notify_one();
        ASSERT_TRUE(pass->await_reported(passes));
    }
    const auto reports = pass->reports();
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_FALSE(reports[i].has_value());
        EXPECT_EQ(reports[i].error().message(), "Cloud skill update task failed");
    }
    ASSERT_TRUE(reports[2].has_value());
    EXPECT_EQ(*reports[2], AutoUpdateOutcome::Applied);
}

TEST(SyncLoopStop, RequestStopWhileWaitingEndsTheLoopWithinASecondWithoutAPass) {
    for (const bool after_a_pass : {false, true}) {
        auto pass = std::make_shared<ScriptedPass>();
        // The production wait: 20 s first, then 15 minutes.
        auto scheduler = CloudSyncScheduler::start(host(pass, wait_for_wake));
        if (after_a_pass) {
            scheduler.wake->notify_one();
            ASSERT_TRUE(pass->await_reported(1));
        }
        // Gives the loop time to enter its wait, so the stop meets a waiting loop and not one
        // still starting up.
        std::this_thread::sleep_for(kSettle);
        const auto asked = steady_clock::now();
        scheduler.request_stop();
        // The stop request is visible at once, before the thread has been joined.
        EXPECT_TRUE(scheduler.stopped());
        scheduler.stop_and_join();
        EXPECT_LT(steady_clock::now() - asked, seconds(1));
        EXPECT_EQ(pass->started(), after_a_pass ? 1 : 0);
    }
}

TEST_F(SyncLoop, RequestStopDuringAPassReportsThatPassFirst) {
    pass->hold();
    start();
    ASSERT_TRUE(waiter.await_asked(1));
    scheduler.wake->notify_one();
    ASSERT_TRUE(pass->await_started(1));
    scheduler.request_stop();
    // stop_and_join blocks until the held pass ends, so it needs its own thread; called here it
    // would keep the test from reaching release().
    std::thread joiner([&] { scheduler.stop_and_join(); });
    std::this_thread::sleep_for(kSettle);
    // Still empty while the pass is held: the stop neither cuts the pass short nor reports it
    // early.
    EXPECT_TRUE(pass->reports().empty());
    pass->release();
    joiner.join();
    EXPECT_EQ(pass->reports().size(), 1u);
    EXPECT_EQ(pass->started(), 1);
}

}  // namespace
}  // namespace quenmarrow::cloud::sync
