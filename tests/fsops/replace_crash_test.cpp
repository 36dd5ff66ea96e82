// Crash tests of tree replacement: the child is killed at each recorder call
// (before and after the record is on disk), at the seam points right after each
// rename, and at random moments; the parent then checks that the disk matches
// what the last record allows (the disk may be one step ahead of it), and that
// nothing is lost or half-written. QM_CRASH_ITERATIONS raises the random runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>

#include <stdlib.h>

#include "fsops/hashing.h"
#include "fsops/replace_tree.h"
#include "platform/sys/hooks.h"
#include "support/crash_harness.h"
#include "support/temp_dir.h"

namespace quenmarrow::fsops {
namespace {

namespace hooks = platform::sys::hooks;
using testing::make_dirs;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// Persists every call before it returns; may SIGKILL its own process at call `kill_at`.
class PersistingRecorder : public SwapRecorder {
public:
    PersistingRecorder(std::string journal, int kill_at, bool after_persist)
        : journal_(std::move(journal)), kill_at_(kill_at), after_persist_(after_persist) {}
    Result<void> intent(const SwapIntent&) override { return note("intent"); }
    Result<void> advance(SwapState state) override { return note(std::string(json::enum_text(state))); }
    Result<void> built_moved(const fs::path&) override { return note("built_moved"); }

private:
    Result<void> note(const std::string& what) {
        const bool kill = ++calls_ == kill_at_;
        if (kill && !after_persist_) testing::kill_self();
        testing::append_durably(journal_, what);
        if (kill) testing::kill_self();
        return {};
    }
    std::string journal_;
    int kill_at_;
    bool after_persist_;
    int calls_ = 0;
};

void make_old(const std::string& root) {
    make_dirs(root + "/sub");
    write_file(root + "/SKILL.md", "old skill");
    write_file(root + "/sub/o.txt", "old file");
}

void make_new(const std::string& root) {
    make_dirs(root + "/sub/deeper");
    write_file(root + "/SKILL.md", "new skill");
    write_file(root + "/sub/n.txt", "new file");
    write_file(root + "/sub/deeper/x.txt", std::string(20000, 'x'));
}

struct Kill {
    int recorder_call = 0;  // 0: none
    bool after_persist = false;
    std::string seam_point;
    std::optional<std::chrono::microseconds> delay;
    // SIGKILL right before the nth system call of this kind.
    std::optional<std::pair<platform::sys::Call, int>> before_call;
};

// A SIGKILL loses no page cache, so these runs need no real disk flushes: they
// run on a memory file system when there is one, which keeps them to seconds.
std::unique_ptr<TempDir> memory_backed_dir() {
    const char* saved = std::getenv("TMPDIR");
    const std::string restore = saved ? saved : "";
    if (fs::is_directory("/dev/shm")) ::setenv("TMPDIR", "/dev/shm", 1);
    auto made = std::make_unique<TempDir>();
    if (saved) ::setenv("TMPDIR", restore.c_str(), 1);
    else ::unsetenv("TMPDIR");
    return made;
}

class ReplaceCrash : public ::testing::Test {
protected:
    void SetUp() override {
        make_old(dir / "old-ref");
        make_new(dir / "new-ref");
        old_hash = hash_directory(dir / "old-ref")->content_hash;
        new_hash = hash_directory(dir / "new-ref")->content_hash;
    }

    // One run in a fresh folder; returns the child's end and checks the disk.
    testing::ChildEnd run_once(const Kill& kill, bool existed) {
        const std::string base = dir / ("run" + std::to_string(runs_++));
        make_new(base + "/source");
        if (existed) make_old(base + "/dest");
        make_dirs(base + "/scratch");
        const std::string journal = base + "/journal";
        const auto expected = existed ? std::optional(old_hash) : std::nullopt;
        auto operation = [&]() -> int {
            if (!kill.seam_point.empty()) hooks::exit_at_point(kill.seam_point, 9);
            if (kill.before_call) hooks::before_call({kill.before_call->first, ""}, kill.before_call->second, [] { testing::kill_self(); });
            if (record_calls) hooks::start_recording();
            PersistingRecorder recorder(journal, kill.recorder_call, kill.after_persist);
            const bool done = bool(replace_tree_reporting(base + "/source", base + "/dest", base + "/scratch", expected, recorder));
            if (record_calls) {
                std::string kinds;
                for (const auto& call : hooks::recorded_calls()) kinds += static_cast<char>('A' + static_cast<int>(call.call));
                write_file(base + "/calls", kinds);
            }
            return done ? 0 : 3;
        };
        const auto end = kill.delay ? testing::run_in_child_killed_after(operation, *kill.delay)
                                    : testing::run_in_child(operation);
        check(base, existed, end);
        return end;
    }

    void check(const std::string& base, bool existed, const testing::ChildEnd& end) {
        std::string last;
        for (const auto& line : testing::read_lines(base + "/journal"))
            if (line != "built_moved") last = line;
        SCOPED_TRACE("last record \"" + last + "\", child " + end.describe() + ", in " + base);
        ASSERT_TRUE(end.killed || end.code == 0 || end.code == 9) << end.describe();

        const auto dest = tree_state(base + "/dest");
        std::vector<std::string> backups;
        for (const auto& entry : fs::directory_iterator(base + "/scratch"))
            if (entry.path().filename().string().starts_with(kBackupPrefix)) backups.push_back(entry.path());
        ASSERT_LE(backups.size(), 1u);
        const bool backup_whole = backups.size() == 1 && tree_state(backups[0]) == "old";
        if (!backups.empty()) {
            ASSERT_TRUE(backup_whole) << "the backup is the old tree, whole";
        }
        const bool old_at_dest = dest == "old" && backups.empty();
        const bool old_aside = dest != "old" && backup_whole;

        if (!end.killed && end.code == 0) {
            EXPECT_EQ(last, "committed");
        }
        if (last.empty()) {
            EXPECT_EQ(dest, existed ? "old" : "none");
        } else if (last == "intent") {
            if (existed) {
                EXPECT_TRUE(old_at_dest || (dest == "none" && old_aside)) << dest;
            } else {
                EXPECT_TRUE(dest == "none" || dest == "new") << dest;
            }
        } else if (last == "moved_aside") {
            EXPECT_TRUE((old_aside && (dest == "none" || dest == "new")) || old_at_dest) << dest;
        } else if (last == "committed") {
            EXPECT_EQ(dest, "new");
            EXPECT_EQ(backup_whole, existed);
        } else if (last == "put_back") {
            EXPECT_TRUE(old_at_dest) << dest;
        } else {
            ADD_FAILURE() << "unknown record " << last;
        }
    }

    // "none", "old", "new", or a failure for anything else (half-written).
    std::string tree_state(const std::string& path) {
        if (!fs::exists(fs::symlink_status(path))) return "none";
        const auto manifest = hash_directory(path);
        if (manifest && manifest->content_hash == old_hash) return "old";
        if (manifest && manifest->content_hash == new_hash) return "new";
        ADD_FAILURE() << path << " holds neither tree whole";
        return "partial";
    }

    std::unique_ptr<TempDir> holder = memory_backed_dir();
    TempDir& dir = *holder;
    std::string old_hash;
    std::string new_hash;
    int runs_ = 0;
    bool record_calls = false;
};

TEST_F(ReplaceCrash, KilledAtEveryRecorderCallAndSeamPoint) {
    int sigkills = 0;
    for (const bool existed : {true, false}) {
        for (int call = 1; call <= (existed ? 3 : 2); ++call) {
            for (const bool after : {false, true}) {
                const auto end = run_once(Kill{call, after, "", std::nullopt, std::nullopt}, existed);
                EXPECT_TRUE(end.killed_by_sigkill()) << end.describe();
                sigkills += end.killed_by_sigkill();
            }
        }
    }
    for (const char* point : {"replace_tree.moved_aside", "replace_tree.committed"}) {
        const auto end = run_once(Kill{0, false, point, std::nullopt, std::nullopt}, true);
        EXPECT_EQ(end.code, 9) << point << ": " << end.describe();
    }
    EXPECT_EQ(sigkills, 10);
}

// Half of the kills come after a random delay, half right before a system call
// chosen at random among those an uninterrupted run makes, so the short windows
// between the renames are hit as often as the long copy.
TEST_F(ReplaceCrash, KilledAtRandomMoments) {
    const auto started = std::chrono::steady_clock::now();
    record_calls = true;
    ASSERT_EQ(run_once(Kill{}, true).code, 0);
    record_calls = false;
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    const std::string calls = testing::read_file(dir / "run0/calls");
    ASSERT_FALSE(calls.empty());
    std::mt19937 random(20261215);
    std::uniform_int_distribution<long> delay(0, std::max<long>(took.count(), 2000));
    std::uniform_int_distribution<std::size_t> call_index(0, calls.size() - 1);
    const int wanted = testing::crash_iterations(90);
    int sigkills = 0;
    for (int i = 0; sigkills < wanted && i < 4 * wanted; ++i) {
        Kill kill;
        if (i % 2 == 0) {
            kill.delay = std::chrono::microseconds(delay(random));
        } else {
            const std::size_t at = call_index(random);
            const char kind = calls[at];
            const int nth = static_cast<int>(std::count(calls.begin(), calls.begin() + static_cast<long>(at) + 1, kind));
            kill.before_call = std::pair(static_cast<platform::sys::Call>(kind - 'A'), nth);
        }
        // The destination held a tree in two runs of three.
        const auto end = run_once(kill, i % 3 != 2 || kill.before_call.has_value());
        sigkills += end.killed_by_sigkill();
        if (HasFailure()) break;
    }
    EXPECT_GE(sigkills, wanted);
}

}  // namespace
}  // namespace quenmarrow::fsops
