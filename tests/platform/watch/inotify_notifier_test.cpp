// The inotify notifier: changes anywhere below a watched folder are reported,
// reads are not, folders that appear are watched and folders that leave (also
// by the two renames of a tree replacement) are dropped, links are not followed.
#include "platform/watch/inotify_notifier.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/sys/hooks.h"
#include "support/temp_dir.h"

namespace quenmarrow::platform::watch {
namespace {

using namespace std::chrono_literals;

// Runs a real InotifyNotifier on a temp folder and counts the change events it delivers. The
// callback adds to a counter under the mutex and wakes waiters, and the helpers compare that
// counter before and after an action. notices expects it to rise, silent expects it to stand
// still. Each case builds its folders, calls watch_recursive, then changes files inside or outside
// the watched tree.
class Notifier : public ::testing::Test {
protected:
    testing::TempDir dir;
    std::mutex mutex;
    std::condition_variable changed;
    int events = 0;
    // Declared last and so destroyed first, while the mutex, condition and counter its callback
    // uses still exist.
    std::unique_ptr<InotifyNotifier> notifier;

    void SetUp() override {
        auto made = InotifyNotifier::create([this](const Result<void>& event) {
            // Errors delivered as events are not counted, so a failure cannot pass for a noticed
            // change.
            if (!event) return;
            std::lock_guard lock(mutex);
            ++events;
            changed.notify_all();
        });
        ASSERT_TRUE(made) << made.error().message();
        notifier = std::move(*made);
    }

    int count() {
        std::lock_guard lock(mutex);
        return events;
    }
    // True when an event arrives after `before` within two seconds.
    bool noticed_after(int before) {
        std::unique_lock lock(mutex);
        // The condition is tested before waiting too, so an event that arrived between the action
        // and this call is not missed.
        return changed.wait_for(lock, 2s, [&] { return events > before; });
    }
    // Lets pending events arrive, then answers the count.
    int settled() {
        // The absence of events cannot be waited for, so a fixed pause stands in for it.
        std::this_thread::sleep_for(250ms);
        return count();
    }
    bool notices(const std::function<void()>& action) {
        // Settling first keeps late events of an earlier step out of the count. It also gives the
        // notifier time to add watches for folders that step created.
        const int before = settled();
        action();
        return noticed_after(before);
    }
    bool silent(const std::function<void()>& action) {
        const int before = settled();
        action();
        // The second settling pause is the window in which an unwanted event would show up.
        return settled() == before;
    }
};

TEST_F(Notifier, ChangesAreReportedAndReadsAreNot) {
    testing::make_dirs(dir / "tree/a/b");
    testing::write_file(dir / "tree/a/b/file.txt", "x");
    ASSERT_TRUE(notifier->watch_recursive(dir / "tree"));
    // One watch per folder: tree, a and b. The file has none of its own.
    EXPECT_EQ(notifier->watch_count(), 3u);
    EXPECT_TRUE(notices([&] { testing::write_file(dir / "tree/a/b/file.txt", "changed"); }));
    EXPECT_TRUE(silent([&] { (void)testing::read_file(dir / "tree/a/b/file.txt"); }));
    EXPECT_TRUE(notices([&] { std::filesystem::remove(dir / "tree/a/b/file.txt"); }));
}

TEST_F(Notifier, FoldersThatAppearAreWatched) {
    testing::make_dirs(dir / "tree");
    testing::make_dirs(dir / "outside/moved/deep");
    ASSERT_TRUE(notifier->watch_recursive(dir / "tree"));
    EXPECT_TRUE(notices([&] { testing::make_dirs(dir / "tree/new"); }));
    // inotify does not watch below a folder by itself, so this is noticed only if the new folder
    // got its own watch after the previous step.
    EXPECT_TRUE(notices([&] { testing::write_file(dir / "tree/new/file", "x"); }));
    EXPECT_TRUE(notices([&] { std::filesystem::rename(dir / "outside/moved", dir / "tree/moved"); }));
    // The folder "deep" came along inside the moved one and caused no event of its own, so the
    // notifier has to walk an arriving folder down to the bottom.
    EXPECT_TRUE(notices([&] { testing::write_file(dir / "tree/moved/deep/file", "x"); }));
}

TEST_F(Notifier, FoldersThatLeaveAreDropped) {
    testing::make_dirs(dir / "tree/skill/content/sub");
    testing::make_dirs(dir / "staging/replacement/sub");
    ASSERT_TRUE(notifier->watch_recursive(dir / "tree"));
    // A replacement: the old copy moved out, the new one moved in under the same name.
    EXPECT_TRUE(notices([&] {
        std::filesystem::rename(dir / "tree/skill/content", dir / "staging/old");
        std::filesystem::rename(dir / "staging/replacement", dir / "tree/skill/content");
    }));
    // The new folder has the old one's path, so a record kept by path alone could mistake it for
    // already watched and miss these writes.
    EXPECT_TRUE(notices([&] { testing::write_file(dir / "tree/skill/content/sub/file", "x"); }));
    EXPECT_TRUE(notices([&] { testing::write_file(dir / "tree/skill/content/file", "x"); }));
    // An inotify watch follows the folder itself and not its path, so the old copy would go on
    // reporting from its new place unless its watches, including the one on sub, are removed.
    EXPECT_TRUE(silent([&] { testing::write_file(dir / "staging/old/sub/file", "x"); }));
    EXPECT_TRUE(silent([&] { testing::write_file(dir / "staging/old/file", "x"); }));
    // The four are tree, skill, the new content and its sub. Leftovers of the old copy would raise
    // the number.
    EXPECT_EQ(notifier->watch_count(), 4u);
}

TEST_F(Notifier, SwappedFoldersKeepTheSideThatStays) {
    testing::make_dirs(dir / "tree/content/sub");
    testing::make_dirs(dir / "staging/replacement/sub");
    ASSERT_TRUE(notifier->watch_recursive(dir / "tree"));
    // RENAME_EXCHANGE swaps both folders in one step, so the name "content" both leaves and
    // arrives, and handling the departure must not drop the folder that came in.
    ASSERT_EQ(::renameat2(AT_FDCWD, (dir / "staging/replacement").c_str(), AT_FDCWD,
                          (dir / "tree/content").c_str(), RENAME_EXCHANGE),
              0);
    EXPECT_TRUE(notices([&] { testing::write_file(dir / "tree/content/sub/file", "x"); }));
    EXPECT_TRUE(silent([&] { testing::write_file(dir / "staging/replacement/sub/file", "x"); }));
}

TEST_F(Notifier, LinksAreNotFollowed) {
    testing::make_dirs(dir / "tree");
    testing::make_dirs(dir / "outside");
    std::filesystem::create_directory_symlink(dir / "outside", dir / "tree/link");
    ASSERT_TRUE(notifier->watch_recursive(dir / "tree"));
    // Just the tree itself: the link inside is neither followed nor counted.
    EXPECT_EQ(notifier->watch_count(), 1u);
    EXPECT_TRUE(silent([&] { testing::write_file(dir / "outside/file", "x"); }));
    // A link is refused as the starting folder too, not only skipped below one.
    EXPECT_FALSE(notifier->watch_recursive(dir / "tree/link"));
}

TEST(NotifierFailures, SystemErrorsCarryTheirText) {
    sys::hooks::ScopedHooks hooks;
    sys::hooks::fail_call({sys::Call::inotify_init1, ""}, 1, EMFILE);
    auto made = InotifyNotifier::create([](const Result<void>&) {});
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message(), "Too many open files (os error 24)");

    testing::TempDir dir;
    testing::make_dirs(dir / "tree/sub");
    // The earlier rule covered a single inotify_init1 call and is used up, so this create
    // succeeds.
    auto notifier = InotifyNotifier::create([](const Result<void>&) {});
    ASSERT_TRUE(notifier);
    // The rule names the subfolder, so the watch on its parent is not affected. One folder that
    // cannot be watched fails the whole call, so the caller learns that coverage is incomplete.
    sys::hooks::fail_call({sys::Call::inotify_add_watch, dir / "tree/sub"}, 1, ENOSPC);
    auto watched = (*notifier)->watch_recursive(dir / "tree");
    ASSERT_FALSE(watched);
    EXPECT_EQ(watched.error().message(), "No space left on device (os error 28)");
}

}  // namespace
}  // namespace quenmarrow::platform::watch
