// Tree replacement through a logging recorder: every row of the outcome table
// with the states reported, `destination_unchanged` and what stays in the
// scratch folder; the race points through the syscall seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "fs_test_helpers.h"
#include "fsops/hashing.h"
#include "fsops/held_dir.h"
#include "fsops/identity_renames.h"
#include "fsops/install_built_tree.h"
#include "fsops/replace_tree.h"
#include "logging_recorder.h"
#include "platform/sys/hooks.h"
#include "support/temp_dir.h"

namespace quenmarrow::fsops {
namespace {

namespace hooks = platform::sys::hooks;
using platform::sys::Call;
using testing::make_dirs;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;
using Log = std::vector<std::string>;

// Sets up a source tree, an old destination and an empty scratch folder for each test, swaps one
// tree for the other, then compares the recorder's log with what the disk holds. The old tree's
// identity and hash are taken before the swap, so a later check can tell the same folder, moved,
// from a copy of it. Faults come from two places: the recorder refuses a chosen call, or a hook
// fails or precedes a chosen system call. Both must be set before the swap runs. Tests that expect
// a failure then look for the old tree either back in place or whole under a backup name.
class Replace : public ::testing::Test {
protected:
    void SetUp() override {
        make_dirs(dir / "source/sub");
        write_file(dir / "source/SKILL.md", "new");
        write_file(dir / "source/sub/a.txt", "new a");
        // The old tree gets an empty `sub`, so `sub/a.txt` can be found at the destination only
        // once the new tree is there.
        make_dirs(dir / "dest/sub");
        write_file(dir / "dest/SKILL.md", "old");
        make_dirs(dir / "scratch");
        // Taken last, when the old tree is complete: a file written later would change the hash
        // the tests pass as the expected one.
        old_identity = test::lidentity(dir / "dest");
        old_hash = hash_directory(dir / "dest")->content_hash;
    }
    // The default passes no expected hash, so a test that injects another fault is not stopped by
    // a hash mismatch first.
    ReplaceResult run(std::optional<std::string> expected = std::nullopt) {
        return replace_tree_reporting(dir / "source", dir / "dest", dir / "scratch", expected, recorder);
    }
    // Returns full paths, not names, so that results can go straight to `lidentity` or into an
    // expected error message.
    std::vector<std::string> scratch_with(std::string_view prefix) {
        std::vector<std::string> out;
        for (const auto& name : test::names_in(dir / "scratch"))
            if (name.starts_with(prefix)) out.push_back(dir / ("scratch/" + name));
        return out;
    }
    // A failure that left the old tree aside, whole: returns the backup's path.
    std::string expect_left_aside(const ReplaceResult& result) {
        EXPECT_FALSE(result);
        // A method that returns a value cannot use ASSERT macros, so it leaves early with an empty
        // path instead; callers assert that the path is not empty. Reading `error()` of a success
        // would be invalid.
        if (result) return {};
        EXPECT_FALSE(result.error().destination_unchanged);
        EXPECT_EQ(recorder.log, (Log{"intent", "moved_aside"}));
        const auto backups = scratch_with(kBackupPrefix);
        EXPECT_EQ(backups.size(), 1u);
        if (backups.size() != 1) return {};
        // Comparing identity shows that the backup is the old folder itself, renamed, and not a
        // copy with equal contents.
        EXPECT_EQ(test::lidentity(backups[0]), old_identity);
        return backups[0];
    }
    void expect_old_in_place() {
        EXPECT_EQ(test::lidentity(dir / "dest"), old_identity);
        EXPECT_EQ(read_file(dir / "dest/SKILL.md"), "old");
    }

    TempDir dir;
    // Declared after `dir` and so destroyed before it: the hook scope ends before the temporary
    // folder does.
    hooks::ScopedHooks scope;
    test::LoggingRecorder recorder;
    PathIdentity old_identity;
    std::string old_hash;
};

TEST_F(Replace, SuccessKeepsTheOldTreeAsBackup) {
    ASSERT_TRUE(run(old_hash));
    EXPECT_EQ(recorder.log, (Log{"intent", "moved_aside", "committed"}));
    EXPECT_EQ(read_file(dir / "dest/sub/a.txt"), "new a");
    const auto backups = scratch_with(kBackupPrefix);
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(test::lidentity(backups[0]), old_identity);
    EXPECT_TRUE(scratch_with(kReplacementPrefix).empty());
    const SwapIntent& intent = *recorder.last_intent;
    EXPECT_TRUE(intent.existed);
    EXPECT_EQ(intent.backup, fs::path(backups[0]));
    EXPECT_EQ(intent.original, path_identity_token_of(old_identity));
    // A rename keeps a folder's identity, so the token recorded before the commit must match the
    // folder now at the destination.
    EXPECT_EQ(intent.replacement, path_identity_token_of(test::lidentity(dir / "dest")));
    EXPECT_EQ(intent.built_identity, intent.replacement);
    // The copy has its own identity but the source's content, so the hash is compared with the
    // source, which is still there after the swap.
    EXPECT_EQ(intent.built_hash, hash_directory(dir / "source")->content_hash);
    EXPECT_FALSE(intent.restore);
}

TEST_F(Replace, EveryFileIsFlushedBeforeTheCommitAndEachFolderAfterItsFiles) {
    for (int i = 0; i < 150; ++i) write_file(dir / ("source/sub/f" + std::to_string(i)), std::to_string(i));
    hooks::start_recording();
    ASSERT_TRUE(run());
    const auto calls = hooks::recorded_calls();
    // The commit: the one rename whose target is the destination.
    const auto commit = std::find_if(calls.begin(), calls.end(), [&](const auto& call) {
        // Moving the old tree aside has the destination on the left of the arrow, and a put-back
        // would start from a backup, so these two conditions together fit the commit alone.
        return call.call == Call::renameat2 && call.detail.ends_with(" -> " + (dir / "dest")) &&
               call.detail.find("/replacement-") != std::string::npos;
    });
    ASSERT_NE(commit, calls.end());
    // The new folder's name is not known beforehand, so it is read from the commit:
    // "/t/scratch/replacement-x -> /t/dest" gives "/t/scratch/replacement-x".
    const std::string built_path = commit->detail.substr(0, commit->detail.find(" -> "));
    // Index of the first call with exactly this detail, or -1. Equality matters: a substring match
    // on the root would also find the files below it.
    auto position = [&](Call kind, const std::string& detail) {
        const auto at = std::find_if(calls.begin(), calls.end(),
                                     [&](const auto& call) { return call.call == kind && call.detail == detail; });
        return at == calls.end() ? -1 : at - calls.begin();
    };
    auto last_position = [&](Call kind, const std::string& detail) {
        const auto at = std::find_if(calls.rbegin(), calls.rend(),
                                     [&](const auto& call) { return call.call == kind && call.detail == detail; });
        // Turns a reverse iterator into a forward index: with 10 calls and a match at index 7,
        // `rend() - at` is 8, less 1 is 7.
        return at == calls.rend() ? -1 : calls.rend() - at - 1;
    };
    const long commit_at = commit - calls.begin();
    const long sub_flushed = last_position(Call::fsync, built_path + "/sub");
    const long root_flushed = last_position(Call::fsync, built_path);
    // A missing flush gives -1, which would pass the "less than" checks below, so it has to be
    // ruled out first.
    ASSERT_GE(sub_flushed, 0);
    auto flushes = [&](const std::string& detail) {
        return std::count_if(calls.begin(), calls.end(),
                             [&](const auto& call) { return call.call == Call::fsync && call.detail == detail; });
    };
    for (int i = 0; i < 150; ++i) {
        const std::string file = built_path + "/sub/f" + std::to_string(i);
        const long started = position(Call::sync_file_range, file), flushed = position(Call::fsync, file);
        EXPECT_GE(started, 0) << file << ": write-back started as the file was written";
        EXPECT_GT(flushed, started) << file;
        // With exactly one flush, the first position found above is also the last, so the order
        // checks cover the file's whole flushing.
        EXPECT_EQ(flushes(file), 1) << file << ": flushed once";
        EXPECT_LT(flushed, sub_flushed) << file << ": its folder is flushed after it";
        EXPECT_LT(flushed, root_flushed) << file;
    }
    EXPECT_EQ(flushes(built_path + "/sub"), 1);
    EXPECT_EQ(flushes(built_path), 1);
    // Also proves that the scratch folder was flushed at all: were it not, `position` would give
    // -1 and a valid index could not be less than that.
    EXPECT_LT(sub_flushed, position(Call::fsync, dir / "scratch"));
    EXPECT_LT(root_flushed, position(Call::fsync, dir / "scratch"));
    EXPECT_LT(position(Call::fsync, dir / "scratch"), commit_at) << "the parent is flushed before the commit";
    // The last flush is the one that counts, since an earlier one may belong to moving the old
    // tree aside.
    EXPECT_GT(last_position(Call::fsync, dir.path()), commit_at) << "the destination's parent is flushed after it";
}

TEST_F(Replace, SuccessWithoutAnOldTreeLeavesNothingBehind) {
    fs::remove_all(dir / "dest");
    // With no old tree there is nothing to hash, so even a text that is no hash at all must not
    // make the swap fail.
    ASSERT_TRUE(run("not checked"));
    EXPECT_EQ(recorder.log, (Log{"intent", "committed"}));
    EXPECT_FALSE(recorder.last_intent->existed);
    EXPECT_FALSE(recorder.last_intent->backup.has_value());
    // Empty because the replacement was renamed out to the destination and there was no old tree
    // to back up.
    EXPECT_TRUE(test::names_in(dir / "scratch").empty());
    EXPECT_EQ(read_file(dir / "dest/SKILL.md"), "new");
}

// A tree built in the scratch folder goes in itself: no copy, its flushed files
// not flushed again, only its folders; on a failure its builder keeps it.
TEST_F(Replace, ABuiltTreeIsRenamedInItselfAndKeptWhenTheSwapFails) {
    // The empty place comes first; the tree installed in that pass is then the old tree of the
    // second.
    for (const bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "over an old tree" : "into an empty place");
        if (!existed) fs::remove_all(dir / "dest");
        if (existed && !fs::exists(dir / "dest")) make_dirs(dir / "dest");
        // The same name is free again in the second pass because the first renamed the folder
        // away.
        auto held = HeldDir::create(dir / "scratch/revision-built").value();
        ASSERT_TRUE(held.write_new_file("SKILL.md", "built"));
        make_dirs(dir / "scratch/revision-built/sub");
        recorder = test::LoggingRecorder{};
        // Started after the build, so flushes made while writing the file are not counted, only
        // those of the install.
        hooks::start_recording();
        ASSERT_TRUE(install_built_tree_reporting(held, dir / "dest", dir / "scratch", recorder));
        EXPECT_EQ(recorder.log, existed ? (Log{"intent", "moved_aside", "committed"}) : (Log{"intent", "committed"}));
        EXPECT_EQ(test::lidentity(dir / "dest"), held.identity()) << "the built folder itself, not a copy";
        EXPECT_EQ(recorder.last_intent->built, dir / "scratch/revision-built");
        // Hashed at the destination, since the built path no longer exists after the rename.
        EXPECT_EQ(recorder.last_intent->built_hash, hash_directory(dir / "dest")->content_hash);
        EXPECT_TRUE(scratch_with(kReplacementPrefix).empty());
        std::vector<std::string> flushed;
        for (const auto& call : hooks::recorded_calls())
            if (call.call == Call::fsync && call.detail.find("revision-built") != std::string::npos)
                flushed.push_back(call.detail);
        std::sort(flushed.begin(), flushed.end());
        // Sorting drops the order, but equality still requires one flush for each folder and none
        // for `SKILL.md`.
        EXPECT_EQ(flushed, (std::vector<std::string>{dir / "scratch/revision-built",
                                                     dir / "scratch/revision-built/sub"}));
        for (const auto& backup : scratch_with(kBackupPrefix)) fs::remove_all(backup);
    }

    auto kept = HeldDir::create(dir / "scratch/revision-kept").value();
    ASSERT_TRUE(kept.write_new_file("SKILL.md", "kept"));
    recorder = test::LoggingRecorder{};
    // Refusing the first call, the intent, stops the install before any rename.
    recorder.fail_at = 1;
    // Read afresh: the passes above replaced the destination, so `old_identity` no longer
    // describes it.
    const auto identity = test::lidentity(dir / "dest");
    const auto refused = install_built_tree_reporting(kept, dir / "dest", dir / "scratch", recorder);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().destination_unchanged);
    EXPECT_EQ(test::lidentity(dir / "dest"), identity);
    EXPECT_EQ(test::lidentity(dir / "scratch/revision-kept"), kept.identity()) << "left to its builder";
}

// One failing swap and what it must leave. In `log`, a trailing "!" marks the call that the
// recorder refused.
struct FailureRow {
    const char* name;
    int fail_at;  // recorder call that fails; 0 for none
    bool mismatch;
    Log log;
    bool unchanged;
    // False when the replacement was removed, and also when it was renamed to the destination and
    // so left the scratch folder.
    bool replacement_stays;
};

// `Replace` is already a gtest `Test`, so only the parameter interface is added; `TestWithParam`
// would bring in a second `Test` base.
class ReplaceFailures : public Replace, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(ReplaceFailures, ReportAndLeftovers) {
    const FailureRow& row = GetParam();
    recorder.fail_at = row.fail_at;
    const auto result = run(row.mismatch ? std::optional<std::string>("0" + old_hash.substr(1)) : std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(recorder.log, row.log);
    EXPECT_EQ(result.error().destination_unchanged, row.unchanged);
    if (row.unchanged) expect_old_in_place();
    EXPECT_EQ(scratch_with(kReplacementPrefix).size(), row.replacement_stays ? 1u : 0u);
    if (row.mismatch) {
        EXPECT_EQ(result.error().error.message(), kPutBackMessage);
    }
    if (!row.replacement_stays) {
        // The replacement must not linger under a tomb name either, which the prefix count above
        // would not see.
        EXPECT_TRUE(scratch_with(".quenmarrow-tomb-").empty()) << "a proven replacement is removed";
    }
}

// Refusing call 1 finds nothing moved yet. Refusing call 2 comes after the old tree went aside, so
// it is put back and the replacement stays. A hash mismatch is also put back, but there the
// replacement is removed. Refusing call 3 comes after the commit rename: the new tree is already
// in place, so the destination counts as changed and no `put_back` follows.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReplaceFailures,
    ::testing::Values(FailureRow{"intent", 1, false, {"intent!", "built_moved"}, true, false},
                      FailureRow{"moved_aside", 2, false, {"intent", "moved_aside!", "put_back"}, true, true},
                      FailureRow{"mismatch", 0, true, {"intent", "moved_aside", "put_back", "built_moved"}, true, false},
                      FailureRow{"committed", 3, false, {"intent", "moved_aside", "committed!"}, false, false}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST_F(Replace, CommitFailurePutsTheOldTreeBack) {
    // The pattern fits renames into the destination only, so moving the old tree out still works.
    // The first match, the commit, fails; the second, the put-back, goes through.
    hooks::fail_call({Call::renameat2, " -> " + (dir / "dest")}, 1, EIO);
    const auto result = run();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().destination_unchanged);
    EXPECT_EQ(recorder.log, (Log{"intent", "moved_aside", "put_back"}));
    EXPECT_TRUE(result.error().error.message().ends_with("without replacement: Input/output error (os error 5)"));
    expect_old_in_place();
    EXPECT_EQ(scratch_with(kReplacementPrefix).size(), 1u);
}

TEST_F(Replace, CommitAndPutBackFailingKeepTheBackup) {
    // The final 2 makes two matching renames fail in a row: the commit and then the put-back.
    hooks::fail_call({Call::renameat2, " -> " + (dir / "dest")}, 1, EIO, 2);
    const auto result = run();
    const std::string backup = expect_left_aside(result);
    ASSERT_FALSE(backup.empty());
    EXPECT_TRUE(result.error().error.message().starts_with("Tree replacement failed: "));
    EXPECT_NE(result.error().error.message().find("Original destination was retained at " + backup +
                                                  " because rollback could not verify it: "),
              std::string::npos);
}

TEST_F(Replace, DestinationAppearingBeforeTheCommitIsLeftAlone) {
    // The folder appears after the old tree has gone aside. The commit refuses to replace it
    // (error 17, EEXIST), and the put-back must not overwrite it either.
    hooks::before_call({Call::renameat2, " -> " + (dir / "dest")}, 1, [&] { make_dirs(dir / "dest"); });
    const auto result = run();
    const std::string backup = expect_left_aside(result);
    ASSERT_FALSE(backup.empty());
    EXPECT_EQ(result.error().error.message(),
              "Tree replacement failed: Failed to rename " + scratch_with(kReplacementPrefix).at(0) + " -> " +
                  (dir / "dest") + " without replacement: File exists (os error 17). Original destination was retained at " +
                  backup + " because a destination appeared before rollback");
    // Still empty: neither tree was moved over or into the folder that appeared.
    EXPECT_TRUE(test::names_in(dir / "dest").empty());
}

TEST_F(Replace, SourceMovedAwayDuringTheCopyIsRefused) {
    // The hook below counts stats by a piece of the path that also fits anything inside the new
    // folder, so a copied subfolder could shift the count.
    fs::remove_all(dir / "source/sub");
    // The fifth stat of the new folder's name (after the existence check, mkdir's own
    // check and the pin) is still_named, right before the source is pinned again.
    hooks::before_call({Call::fstatat, "/replacement-"}, 5, [&] { fs::rename(dir / "source", dir / "gone"); });
    const auto result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error.message(),
              "Replacement source changed during copy; copied tree retained for manual recovery");
    EXPECT_TRUE(result.error().destination_unchanged);
    // The refusal comes before the intent is recorded, so no record tells of the copy that stays
    // in the scratch folder.
    EXPECT_TRUE(recorder.log.empty());
    EXPECT_EQ(scratch_with(kReplacementPrefix).size(), 1u);
    expect_old_in_place();
}

TEST_F(Replace, MissingSourceChangesNothing) {
    fs::remove_all(dir / "source");
    const auto result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error.message(), "Replacement source disappeared before copy");
    // The missing source is noticed before a replacement folder is made, so there is nothing to
    // clean up.
    EXPECT_TRUE(test::names_in(dir / "scratch").empty());
}

TEST(SwapStateJson, WritesBareTextAndReadsBothForms) {
    EXPECT_EQ(json::write_text(SwapState::moved_aside), "\"moved_aside\"");
    EXPECT_EQ(json::read_text<SwapState>("\"put_back\"").value(), SwapState::put_back);
    // The second form is an object whose single key names the state and whose value is null.
    EXPECT_EQ(json::read_text<SwapState>("{\"committed\":null}").value(), SwapState::committed);
    // Column 6 is the closing quote: the input, quotes included, is six characters long.
    EXPECT_EQ(json::read_text<SwapState>("\"done\"").error().message(),
              "unknown variant `done`, expected one of `intent`, `moved_aside`, `committed`, `put_back` at line 1 column 6");
    EXPECT_FALSE(json::read_text<SwapState>("3"));
}

}  // namespace
}  // namespace quenmarrow::fsops
