// Watcher generations end to end: bursts coalesce into one reconciliation
// (counted by the opens of the library's lock file), unchanged results call
// nothing, retired generations stay silent, a throwing callback surfaces at the
// next join, and start failures name the watch that failed.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "database/publishers_packs.h"
#include "library_fixture.h"
#include "platform/sys/hooks.h"

namespace quenmarrow::service {
namespace {

using namespace std::chrono_literals;
namespace hooks = platform::sys::hooks;
using Clock = std::chrono::steady_clock;

// The callback stores updates from a watcher thread, while reconciliations are counted from
// recorded system calls. A test can therefore tell a pass that found nothing new from no pass at
// all.
class Watchers : public LibraryFixture {
protected:
    hooks::ScopedHooks scoped;
    std::mutex mutex;
    std::condition_variable called;
    // Shared with the callback's thread, so hold mutex to touch it. The time stamp lets a test
    // measure the delay after a write.
    std::vector<std::pair<WatchUpdate, Clock::time_point>> updates;
    std::string copy;

    void SetUp() override {
        LibraryFixture::SetUp();
        copy = managed_copy("alpha");
        ASSERT_TRUE(service->set_event_callback([this](const WatchUpdate& update) {
            std::lock_guard lock(mutex);
            updates.emplace_back(update, Clock::now());
            called.notify_all();
        }));
        ASSERT_TRUE(service->start_watchers());
        // Recording starts last, so lock opens made during setup are not counted.
        hooks::start_recording();
    }

    void TearDown() override {
        // No callback may reach this fixture once its members are gone.
        EXPECT_TRUE(service->clear_runtime_folder_access());
        (void)service->join_retired_watcher_workers();
    }

    // Counts since the latest start_recording. An open of the lock by the test's own mutation
    // would count as well.
    std::size_t reconciliations() {
        std::size_t opens = 0;
        for (const auto& record : hooks::recorded_calls())
            if (record.call == platform::sys::Call::openat && record.detail.ends_with("plan-execution.lock"))
                ++opens;
        return opens;
    }
    // The condition is checked before sleeping, so updates that came earlier count too. More than
    // n also passes; a test that needs an exact number must check it afterwards.
    bool wait_for_updates(std::size_t n, std::chrono::milliseconds limit = 3s) {
        std::unique_lock lock(mutex);
        return called.wait_for(lock, limit, [&] { return updates.size() >= n; });
    }
    std::size_t update_count() {
        std::lock_guard lock(mutex);
        return updates.size();
    }
    // Polls for up to 60 * 50 ms = 3 s. The count is cumulative, so successive steps wait for 1,
    // 2, 3.
    bool wait_for_reconciliations(std::size_t n) {
        for (int i = 0; i < 60 && reconciliations() < n; ++i) std::this_thread::sleep_for(50ms);
        return reconciliations() >= n;
    }
};

TEST_F(Watchers, SeveralWritesAreOneReconciliation) {
    {
        // One save of several writes, each flushed: a modify event per write and one close.
        std::ofstream file(copy + "/SKILL.md", std::ios::binary | std::ios::trunc);
        for (const char* part : {"---\nname: Alpha\n", "---\n", "Edited\n", "More\n"})
            file << part << std::flush;
    }
    // Taken after the file is closed, so the delay checked below runs from the end of the burst.
    const auto last = Clock::now();
    ASSERT_TRUE(wait_for_updates(1));
    // Leaves time for a wrongly split burst to produce a second update.
    std::this_thread::sleep_for(2s);
    // Held to the end of the test, so update_count(), which takes the same mutex, must not be
    // called below; reconciliations() does not take it.
    std::lock_guard lock(mutex);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_GE(updates[0].second - last, 300ms);
    EXPECT_TRUE(updates[0].first.state_changed);
    EXPECT_TRUE(updates[0].first.reviews_changed);
    EXPECT_EQ(updates[0].first.reviews.size(), 1u);
    EXPECT_EQ(reconciliations(), 1u);
}

TEST_F(Watchers, UnchangedResultCallsNothingAndNewFoldersAreWatched) {
    // A loose file triggers a pass but changes no result, so the lock count is the evidence.
    testing::write_file(agent + "/loose.txt", "x");
    ASSERT_TRUE(wait_for_reconciliations(1));
    testing::make_dirs(agent + "/later");
    ASSERT_TRUE(wait_for_reconciliations(2));
    // An inotify watch does not cover subfolders. The pause lets the new folder get its own watch
    // before a file is written there.
    std::this_thread::sleep_for(400ms);
    testing::write_file(agent + "/later/file", "x");
    ASSERT_TRUE(wait_for_reconciliations(3));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(update_count(), 0u);
}

TEST_F(Watchers, RestartWhileTheOldGenerationWaitsForTheLock) {
    auto body = [&]() -> Result<void> {
        testing::write_file(copy + "/extra.txt", "x");
        // Past the quiet window: the old generation now waits for this library's lock.
        std::this_thread::sleep_for(700ms);
        // The body still holds the library lock, so a restart that waited here for the old worker
        // would deadlock.
        return service->start_watchers();
    };
    ASSERT_TRUE(service->with_coordinated_library_mutation(library, body));
    // The lock is free now, so the old worker could go on; its edit to the managed copy must still
    // produce no update.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(update_count(), 0u);
}

TEST_F(Watchers, ThrowingCallbackSurfacesAtTheNextJoin) {
    std::atomic<bool> thrown{false};
    ASSERT_TRUE(service->set_event_callback([&](const WatchUpdate&) {
        thrown = true;
        throw std::runtime_error("callback failed");
    }));
    ASSERT_TRUE(service->start_watchers());
    testing::write_file(copy + "/extra.txt", "x");
    for (int i = 0; i < 60 && !thrown; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(thrown);
    // The flag is set just before the throw, so the worker needs a moment more to fail.
    std::this_thread::sleep_for(100ms);
    auto body = [&]() -> Result<void> {
        auto db = QM_TRY(database::LibraryDatabase::open(library));
        models::PublisherInput input;
        input.display_name = "Kept";
        // Saved before the restart that reports the old failure, to show below that the error does
        // not undo it.
        QM_TRY(database::save_publisher(db, input, now()));
        return service->start_watchers();
    };
    EXPECT_EQ(outcome(service->with_coordinated_library_mutation(library, body)),
              "Filesystem watcher worker panicked");
    EXPECT_EQ(rows("SELECT display_name FROM publishers WHERE display_name = 'Kept'"),
              std::vector<std::string>{"Kept"});
}

TEST_F(Watchers, UnwatchableAgentFolderEndsTheConfirmation) {
    // inotify_add_watch gives ENOSPC when the user's watch limit is reached, hence the odd text
    // about space.
    hooks::fail_call({platform::sys::Call::inotify_add_watch, agent}, 1, ENOSPC);
    EXPECT_EQ(outcome(service->start_watchers()),
              "Could not watch " + agent + ": No space left on device (os error 28)");
    auto settings = service->read_settings();
    ASSERT_TRUE(settings && *settings);
    EXPECT_FALSE((*settings)->folders_confirmed);
    // Restarts the count, so passes from before the failure do not matter.
    hooks::start_recording();
    testing::write_file(agent + "/loose.txt", "x");
    // Well past the quiet window, so silence means the agent folder is unwatched.
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(reconciliations(), 0u);
    // The library's own folders are still watched after the failure.
    testing::write_file(library + "/Skills/touched.txt", "x");
    EXPECT_TRUE(wait_for_reconciliations(1));
}

TEST_F(Watchers, NotifierThatCannotStart) {
    hooks::fail_call({platform::sys::Call::inotify_init1, ""}, 1, EMFILE);
    // Fails before any folder is involved, so the message names no path.
    EXPECT_EQ(outcome(service->start_watchers()),
              "Could not start filesystem watcher: Too many open files (os error 24)");
}

TEST(WatchersWithoutLibrary, NoThreadAndNothingToWatch) {
    testing::TempDir dir;
    auto service = QuenmarrowService::create(
        dir / "settings.json", std::make_shared<FolderAccessManager>(
                                   false, std::make_shared<platform::bookmarks::RecordBookmarkProvider>()));
    hooks::ScopedHooks scoped;
    hooks::start_recording();
    ASSERT_TRUE(service->start_watchers());
    // Succeeds although there is no running watcher to add the location to.
    EXPECT_TRUE(service->watch_location_if_needed(dir.path()));
    // Without an inotify_init1 call no notifier was created.
    for (const auto& record : hooks::recorded_calls())
        EXPECT_NE(record.call, platform::sys::Call::inotify_init1);
}

}  // namespace
}  // namespace quenmarrow::service
