// The seam's test controls: injected errors, callbacks at an exact call, recorded
// order and process exits, and the NUL-byte refusal that precedes every call.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "platform/sys/hooks.h"
#include "platform/sys/sys.h"
#include "support/temp_dir.h"

namespace quenmarrow::platform::sys {
namespace {

using testing::TempDir;

// Exercises the system-call wrappers and the hooks that steer them. A test sets rules for a kind
// of call, optionally narrowed by text in its path, or for a named point, then makes the calls and
// compares results, the files on disk and the recorded list. Hook state is shared by the whole
// process, so tests that set rules in their own process hold a ScopedHooks. Errors come back as
// plain errno values.
TEST(Seam, PassesCallsThroughWithoutHooks) {
    TempDir dir;
    auto fd = sys::openat(AT_FDCWD, dir / "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_TRUE(fd);
    ASSERT_TRUE(write_all(fd->get(), "hello"));
    auto st = sys::fstat(fd->get());
    ASSERT_TRUE(st);
    EXPECT_EQ(st->st_size, 5);
    // O_EXCL with O_CREAT demands a new file, so the same call fails the second time, and the
    // wrapper must hand on errno as it is.
    auto again = sys::openat(AT_FDCWD, dir / "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), EEXIST);
}

TEST(Seam, NameWithNulByteIsRefusedBeforeAnyCall) {
    hooks::ScopedHooks scope;
    hooks::start_recording();
    // The explicit length of 3 keeps the NUL and the b; built from the literal alone, the name
    // would be just "a".
    const std::string name("a\0b", 3);
    EXPECT_EQ(sys::openat(AT_FDCWD, name, O_RDONLY).error(), EINVAL);
    EXPECT_EQ(sys::mkdirat(AT_FDCWD, name, 0700).error(), EINVAL);
    // The first name is fine and the second is not, so both names of a rename are checked.
    EXPECT_EQ(sys::renameat2(AT_FDCWD, "x", AT_FDCWD, name, 0).error(), EINVAL);
    EXPECT_TRUE(hooks::recorded_calls().empty());
}

TEST(Seam, FailsOnlyTheChosenMatchingCalls) {
    TempDir dir;
    hooks::ScopedHooks scope;
    // Fails two matching calls, starting with the second. b1 is match 1 and passes, b2 and b3 are
    // matches 2 and 3 and get EROFS, b4 is match 4 and passes again.
    hooks::fail_call({Call::mkdirat, "/b"}, 2, EROFS, 2);
    // Calls whose detail does not match are not counted.
    EXPECT_TRUE(sys::mkdirat(AT_FDCWD, dir / "a1", 0700));
    EXPECT_TRUE(sys::mkdirat(AT_FDCWD, dir / "b1", 0700));
    EXPECT_EQ(sys::mkdirat(AT_FDCWD, dir / "b2", 0700).error(), EROFS);
    EXPECT_EQ(sys::mkdirat(AT_FDCWD, dir / "b3", 0700).error(), EROFS);
    EXPECT_TRUE(sys::mkdirat(AT_FDCWD, dir / "b4", 0700));
    struct stat st {};
    // Asks the system directly, past the seam, whether the folder was made.
    EXPECT_NE(::stat((dir / "b2").c_str(), &st), 0) << "a failed call must not reach the system";
}

TEST(Seam, CallbackRunsJustBeforeTheCallAndBypassesRules) {
    TempDir dir;
    testing::write_file(dir / "x", "old");
    hooks::ScopedHooks scope;
    // Fails up to 100 unlinkat calls from the first on, so the unlink inside the callback can
    // succeed only if callbacks are exempt from the rules.
    hooks::fail_call({Call::unlinkat, ""}, 1, EPERM, 100);
    hooks::before_call({Call::openat, "/x"}, 1, [&] {
        // The callback's own calls go straight to the system.
        EXPECT_TRUE(sys::unlinkat(AT_FDCWD, dir / "x", 0));
        testing::write_file(dir / "x", "new");
    });
    auto fd = sys::openat(AT_FDCWD, dir / "x", O_RDONLY | O_CLOEXEC);
    ASSERT_TRUE(fd);
    char buffer[8] = {};
    auto n = sys::read(fd->get(), buffer, sizeof buffer);
    ASSERT_TRUE(n);
    // The callback removed the old file and wrote another under its name. Had the open come first,
    // the descriptor would still refer to the removed file and read "old".
    EXPECT_EQ(std::string(buffer, *n), "new");
}

TEST(Seam, ACallbackRunsAtTheNthReachOfANamedPointAndBypassesRules) {
    TempDir dir;
    hooks::ScopedHooks scope;
    hooks::fail_call({Call::mkdirat, ""}, 1, EPERM, 100);
    int ran = 0;
    // Reaches are counted by name, and crash_point and fault_point share the count: "other" does
    // not add to it, the first "step" is a crash_point and the second, which runs the callback, is
    // a fault_point.
    hooks::run_at_point("step", 2, [&] {
        ++ran;
        EXPECT_TRUE(sys::mkdirat(AT_FDCWD, dir / "made", 0700)) << "the callback's calls go to the system";
    });
    sys::crash_point("other");
    sys::crash_point("step");
    EXPECT_EQ(ran, 0);
    ASSERT_TRUE(sys::fault_point("step"));
    EXPECT_EQ(ran, 1);
    sys::crash_point("step");
    EXPECT_EQ(ran, 1) << "only the nth reach";
    EXPECT_TRUE(std::filesystem::is_directory(dir / "made"));
}

TEST(Seam, RecordsOrderWithResolvedPaths) {
    TempDir dir;
    // Opened before recording starts, so it is not in the list, yet names given relative to this
    // descriptor must still be recorded as full paths.
    auto folder = sys::openat(AT_FDCWD, dir.path(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_TRUE(folder);
    hooks::ScopedHooks scope;
    hooks::start_recording();
    {
        // The inner block ends the life of fd before the rename, which puts its close third in the
        // list.
        auto fd = sys::openat(folder->get(), "t", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_TRUE(fd);
        ASSERT_TRUE(sys::fsync(fd->get()));
    }
    ASSERT_TRUE(sys::renameat2(folder->get(), "t", folder->get(), "u", RENAME_NOREPLACE));
    ASSERT_TRUE(sys::fsync(folder->get()));
    auto calls = hooks::recorded_calls();
    // The five are openat, fsync and close of the file, the rename, and the fsync of the folder:
    // the order a durable file replacement depends on.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].call, Call::openat);
    EXPECT_EQ(calls[0].detail, dir / "t");
    EXPECT_EQ(calls[1].call, Call::fsync);
    EXPECT_EQ(calls[1].detail, dir / "t");
    EXPECT_EQ(calls[2].call, Call::close);
    EXPECT_EQ(calls[3].call, Call::renameat2);
    // A rename has two paths, so its detail joins them with an arrow.
    EXPECT_EQ(calls[3].detail, dir / "t" + " -> " + dir / "u");
    EXPECT_EQ(calls[4].detail, dir.path());
}

TEST(Seam, RecordsNamedPointsInOrderWithOrWithoutTheCalls) {
    TempDir dir;
    hooks::ScopedHooks scope;
    for (const bool calls : {true, false}) {
        // Starting again must clear the earlier lists: the second pass expects two points, not
        // four. With false, points are recorded and calls are not.
        hooks::start_recording(calls);
        sys::crash_point("first");
        // The flag becomes 1 or 0 in the name, so the passes make d1 and d0 and the second does
        // not hit an existing folder.
        ASSERT_TRUE(sys::mkdirat(AT_FDCWD, dir / ("d" + std::to_string(calls)), 0700));
        ASSERT_TRUE(sys::fault_point("second"));
        const auto reached = hooks::recorded_points();
        ASSERT_EQ(reached.size(), 2u);
        EXPECT_EQ(reached[0].name, "first");
        EXPECT_EQ(reached[1].name, "second");
        EXPECT_LE(reached[0].at, reached[1].at);
        EXPECT_EQ(hooks::recorded_calls().size(), calls ? 1u : 0u);
    }
}

TEST(Seam, ListsEveryEntryExceptDotAndDotDot) {
    TempDir dir;
    for (int i = 0; i < 700; ++i)
        testing::write_file(dir / ("entry-with-a-long-name-" + std::to_string(i)), "");
    auto folder = sys::openat(AT_FDCWD, dir.path(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_TRUE(folder);
    auto entries = read_dir_entries(folder->get());
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), 700u);  // more than one getdents buffer
    for (const auto& entry : *entries) EXPECT_EQ(entry.type, DT_REG);

    // A capped listing stops reading at the cap, also past the first buffer.
    for (std::size_t cap : {0u, 1u, 699u, 700u, 701u}) {
        // Listing moves the descriptor's read position, so each pass has to rewind or it would
        // start where the last one stopped.
        ASSERT_TRUE(sys::lseek(folder->get(), 0, SEEK_SET));
        hooks::ScopedHooks scope;
        hooks::start_recording();
        auto capped = read_dir_entries(folder->get(), cap);
        ASSERT_TRUE(capped) << cap;
        EXPECT_EQ(capped->size(), std::min<std::size_t>(cap, 700)) << cap;
        // A capped listing must be the beginning of the full one, in the same order.
        for (std::size_t i = 0; i < capped->size(); ++i) EXPECT_EQ((*capped)[i].name, (*entries)[i].name);
        if (cap <= 1) {
            // Caps of 0 and 1 are met by the first buffer at the latest, so more than one recorded
            // call would mean reading on past the cap.
            EXPECT_LE(hooks::recorded_calls().size(), 1u) << cap;
        }
    }
}

TEST(Seam, ReadlinkReturnsLongTargetsWhole) {
    TempDir dir;
    // The target need not exist. The system's readlink silently cuts a target that exceeds its
    // buffer, so a short fixed buffer would return fewer than 1000 characters.
    const std::string target(1000, 'x');
    ASSERT_TRUE(sys::symlinkat(target, AT_FDCWD, dir / "l"));
    EXPECT_EQ(sys::readlinkat(AT_FDCWD, dir / "l").value(), target);
}

TEST(SeamDeathTest, EndsTheProcessAtACallOrANamedPoint) {
    TempDir dir;
    // The block runs in a child process, so the rule set there ends with the child and needs no
    // ScopedHooks. Should the rule not fire, the final _exit gives 0 and the expected code 7 is
    // missed.
    EXPECT_EXIT(
        {
            hooks::exit_before_call({Call::mkdirat, "/late"}, 1, 7);
            (void)sys::mkdirat(AT_FDCWD, dir / "early", 0700);
            (void)sys::mkdirat(AT_FDCWD, dir / "late", 0700);
            ::_exit(0);
        },
        ::testing::ExitedWithCode(7), "");
    // The child's changes on disk outlive it: "early" exists and "late" does not, so the exit came
    // before the matching call was made.
    struct stat st {};
    EXPECT_EQ(::stat((dir / "early").c_str(), &st), 0);
    EXPECT_NE(::stat((dir / "late").c_str(), &st), 0);
    EXPECT_EXIT(
        {
            hooks::exit_at_point("after-rename", 9);
            crash_point("before-rename");
            crash_point("after-rename");
            ::_exit(0);
        },
        ::testing::ExitedWithCode(9), "");
}

}  // namespace
}  // namespace quenmarrow::platform::sys
