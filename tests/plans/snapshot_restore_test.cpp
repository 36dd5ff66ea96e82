// Snapshot restore on transaction folders built with the journal writers:
// each case leaves its disk state, its outcome and its resolution map, and a
// second run changes nothing.
#include "plans/snapshot_restore.h"

#include <gtest/gtest.h>

#include "fsops/hashing.h"
#include "plans/path_snapshots.h"
#include "plans/swap_journal.h"
#include "plans/transaction_fixture.h"
#include "platform/sys/hooks.h"

namespace quenmarrow::plans {
namespace {

using testing::make_dirs;
using testing::read_file;
using testing::write_file;

// A folder that does not exist yields an empty list, so "no quarantine yet" and "empty quarantine"
// compare alike. Sorting is needed because directory_iterator gives no fixed order.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    if (!std::filesystem::exists(folder)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The helpers follow the life of a plan and are called in its order: snapshot the path, write the
// plan's folder, hash it as the intended content, journal the write, then restore. The members
// `snapshots` and `swaps` carry the results of those steps into restore_snapshots.
class SnapshotRestore : public TransactionFixture {
protected:
    std::filesystem::path agents = root / "agents";
    std::filesystem::path path = agents / "skill";
    std::vector<models::PathSnapshot> snapshots;
    std::vector<models::SwapRecord> swaps;

    void SetUp() override {
        TransactionFixture::SetUp();
        make_dirs(agents);
    }
    // The hash passed in is mostly a placeholder of 64 letters, because the plan's folder is not
    // written yet. Tests that go on to write it overwrite snapshots[0].intended_hash with the real
    // value.
    void snapshot(const std::string& intended_hash) {
        std::vector<CreatedPath> created_paths;
        auto taken = snapshot_paths_recording({{path, {.intended_hash = intended_hash}}}, folder / "paths",
                                              created_paths);
        ASSERT_TRUE(taken) << taken.error().message();
        snapshots = *taken;
    }
    std::string folder_hash(const std::filesystem::path& at) {
        return fsops::hash_directory(at)->content_hash;
    }
    void write_skill(const std::filesystem::path& at, const std::string& text) {
        make_dirs(at);
        write_file(at / "SKILL.md", text);
    }
    // The plan's write at `path`, journaled as the apply journals a committed swap.
    void journal_write(const std::optional<std::filesystem::path>& backup,
                       const std::optional<std::string>& original) {
        auto journal = TransactionSwapJournal::in_transaction(folder);
        fsops::SwapIntent intent;
        intent.destination = path;
        intent.backup = backup;
        // A backup is what marks the swap as a replacement; without one the write counts as newly
        // created. The replacement token is read from the path, so the plan's folder has to be in
        // place before this helper is called.
        intent.existed = backup.has_value();
        intent.original = original;
        intent.replacement = token_of(path);
        ASSERT_TRUE(journal.intent(intent));
        ASSERT_TRUE(journal.advance(fsops::SwapState::committed));
        // The record is kept twice, in the journal on disk and in the list handed to the restore.
        // The list is not refreshed afterwards, so a second restore() gets the same records as the
        // first.
        swaps.push_back(*journal.record());
    }
    // Paths in `held` are those the restore must leave alone for now. On an error the test is
    // marked as failed and gets an empty outcome, so its later checks can still run.
    RestoreOutcome restore(const std::vector<std::filesystem::path>& held = {}) {
        auto outcome = restore_snapshots(root, snapshots, swaps, held, folder);
        EXPECT_TRUE(outcome) << outcome.error().message();
        return outcome ? std::move(*outcome) : RestoreOutcome{};
    }
    std::string resolution() {
        auto map = snapshot_resolutions(folder);
        auto found = map.find(path.native());
        // "none" means that the path has no entry at all, which differs from an entry saying
        // "unresolved".
        return found == map.end() ? "none" : found->second;
    }
    std::vector<std::string> artifacts() { return names_in(root / "Staging/Quarantine"); }
    // An edited copy counts as properly kept only if one record has all three: a review owed, the
    // artifact it was moved to, and the reason "edited_after_write".
    bool kept_review_owed() {
        for (const auto& [file, record] : recorded_swap_files(folder))
            if (record.review_owed && record.kept_artifact && record.set_aside_reason == "edited_after_write")
                return true;
        return false;
    }
};

TEST_F(SnapshotRestore, NewFolderIsUndone) {
    snapshot(std::string(64, 'a'));
    write_skill(path, "new");
    snapshots[0].intended_hash = folder_hash(path);
    // No backup and no original: the path was absent before the plan, so undoing the write means
    // that the folder disappears.
    journal_write(std::nullopt, std::nullopt);
    auto outcome = restore();
    EXPECT_FALSE(outcome.incomplete);
    EXPECT_TRUE(outcome.quarantined.empty() && outcome.changed.empty() && outcome.changed_snapshots.empty());
    EXPECT_TRUE(names_in(agents).empty());
    EXPECT_EQ(resolution(), "restored");
    // The plan's own folder, unedited, is simply removed. Only content that somebody could miss is
    // expected in quarantine.
    EXPECT_TRUE(artifacts().empty());
}

TEST_F(SnapshotRestore, EditInsideThePlansCopyIsKept) {
    snapshot(std::string(64, 'a'));
    write_skill(path, "new");
    snapshots[0].intended_hash = folder_hash(path);
    journal_write(std::nullopt, std::nullopt);
    // Written after the journal entry. The folder keeps its identity, so it is still recognised as
    // the plan's copy, but its content no longer hashes to the intended value.
    write_file(path / "notes.md", "mine");
    auto outcome = restore();
    EXPECT_FALSE(outcome.incomplete);
    EXPECT_TRUE(names_in(agents).empty());
    ASSERT_EQ(artifacts().size(), 1u);
    // The whole edited folder is set aside, with the user's file inside the payload. The path
    // itself is absent again, as in the snapshot, and therefore still resolves as "restored".
    EXPECT_EQ(read_file(root / "Staging/Quarantine" / artifacts()[0] / "payload/notes.md"), "mine");
    EXPECT_TRUE(kept_review_owed());
    EXPECT_EQ(resolution(), "restored");
}

// Starts from a committed replacement: "old" in the snapshot and under the backup name, "new" at
// the path, and a swap record that ties the two folders together.
class ReplacedCopy : public SnapshotRestore {
protected:
    std::filesystem::path backup;

    void SetUp() override {
        SnapshotRestore::SetUp();
        write_skill(path, "old");
        snapshot(std::string(64, 'a'));
        // Must be read before the rename, while the original is still at `path`. Afterwards the
        // same expression would describe the plan's folder.
        const std::string original = token_of(path);
        backup = agents / ".skill.quenmarrow-backup-0b7f6c1e-3a2d-4c5b-9e8f-1a2b3c4d5e6f";
        std::filesystem::rename(path, backup);
        write_skill(path, "new");
        snapshots[0].intended_hash = folder_hash(path);
        journal_write(backup, original);
    }
};

TEST_F(ReplacedCopy, OriginalRetainedBuildUndoneSnapshotRestored) {
    auto outcome = restore();
    EXPECT_FALSE(outcome.incomplete);
    EXPECT_TRUE(outcome.changed.empty());
    EXPECT_EQ(read_file(path / "SKILL.md"), "old");
    // Only "skill" remains, so the backup folder has left the directory along with the plan's
    // build.
    EXPECT_EQ(names_in(agents), std::vector<std::string>{"skill"});
    // The original had no stored revision, so it went to quarantine ("replaced_backup").
    ASSERT_EQ(artifacts().size(), 1u);
    auto manifest =
        json::parse_value(read_file(root / "Staging/Quarantine" / artifacts()[0] / "manifest.json")).value();
    EXPECT_EQ(manifest["reason"], "replaced_backup");
    EXPECT_EQ(resolution(), "restored");

    // A second run changes nothing.
    const std::string restored_token = token_of(path);
    auto again = restore();
    EXPECT_FALSE(again.incomplete);
    EXPECT_TRUE(again.quarantined.empty() && again.changed.empty());
    EXPECT_EQ(token_of(path), restored_token);
    EXPECT_EQ(artifacts().size(), 1u);
}

TEST_F(ReplacedCopy, UsersReplacementStaysAndTheSnapshotGoesToQuarantine) {
    // Made before the plan's copy goes, so it cannot take over its inode.
    write_skill(agents / "theirs", "theirs");
    std::filesystem::remove_all(path);
    std::filesystem::rename(agents / "theirs", path);
    // With the path held, the restore reports it as untouched and records no resolution. That
    // keeps the matter open, so the next call, without the hold, can settle it.
    auto held = restore({path});
    EXPECT_EQ(held.left_untouched, std::vector<std::filesystem::path>{path});
    EXPECT_EQ(read_file(path / "SKILL.md"), "theirs");
    EXPECT_EQ(resolution(), "none");

    auto outcome = restore();
    // The path now belongs to somebody else's folder, so the restore does not overwrite it. The
    // snapshot's "old" content goes to quarantine instead, and the resolution names that artifact,
    // so a later run can tell where it went.
    ASSERT_EQ(outcome.quarantined.size(), 1u);
    EXPECT_EQ(outcome.quarantined[0].path, path.native());
    ASSERT_TRUE(outcome.quarantined[0].artifact);
    EXPECT_EQ(read_file(root / "Staging/Quarantine" / *outcome.quarantined[0].artifact / "payload/SKILL.md"),
              "old");
    EXPECT_EQ(read_file(path / "SKILL.md"), "theirs");
    EXPECT_EQ(resolution(), "quarantined:" + *outcome.quarantined[0].artifact);
}

TEST_F(ReplacedCopy, TamperedSnapshotCopyIsNeverUsed) {
    const auto copy = folder / "paths/0-directory/SKILL.md";
    // The replacement has the same text as before and differs only in being a new file. A check of
    // the content alone would accept it, so the refusal must come from the recorded identity.
    replace_with_new_file(copy, "old");
    auto outcome = restore();
    EXPECT_TRUE(outcome.incomplete);
    EXPECT_EQ(outcome.changed_snapshots, std::vector<std::string>{path.native()});
    // With no usable snapshot to put back, the plan's folder stays where it is, and "unresolved"
    // marks the path as still in need of a decision.
    EXPECT_EQ(read_file(path / "SKILL.md"), "new");
    EXPECT_EQ(resolution(), "unresolved");
}

TEST_F(SnapshotRestore, PlansLegacyLinkGoesToQuarantine) {
    const auto content = root / "Skills/s/content";
    make_dirs(content);
    std::vector<CreatedPath> created_paths;
    // The intent names the exact link target, skill and kind. No swap is journaled in this test,
    // so this intent is what lets the restore recognise the link as the plan's own write.
    auto taken = snapshot_paths_recording({{path,
                                            {.intended_hash = std::string(64, 'a'),
                                             .intended_symlink_target = content,
                                             .intended_skill_id = "s",
                                             .intended_kind = "symlink"}}},
                                          folder / "paths", created_paths);
    ASSERT_TRUE(taken);
    snapshots = *taken;
    std::filesystem::create_directory_symlink(content, path);
    auto outcome = restore();
    EXPECT_FALSE(outcome.incomplete);
    // The link is kept as an artifact, yet it is not listed in `quarantined`; the path is back to
    // absent and counts as restored.
    EXPECT_TRUE(outcome.quarantined.empty());
    // symlink_status looks at the link itself. Following it would test the library folder, and a
    // dangling link would pass as gone.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    ASSERT_EQ(artifacts().size(), 1u);
    EXPECT_TRUE(std::filesystem::is_symlink(root / "Staging/Quarantine" / artifacts()[0] / "payload"));
    for (const auto& name : names_in(root / "Staging"))
        EXPECT_FALSE(name.starts_with("rollback-our-write-")) << name;
    EXPECT_EQ(resolution(), "restored");
}

TEST_F(SnapshotRestore, InnerPathFirst) {
    const auto outer = agents / "outer";
    write_skill(outer / "inner", "inner old");
    std::vector<CreatedPath> created_paths;
    // The outer path is listed first on purpose, so the expected order has to come from the
    // restore and not from the order of the snapshots.
    auto taken =
        snapshot_paths_recording({{outer, {}}, {outer / "inner", {}}}, folder / "paths", created_paths);
    ASSERT_TRUE(taken);
    snapshots = *taken;
    std::filesystem::remove_all(outer);
    platform::sys::hooks::ScopedHooks scoped;
    platform::sys::hooks::start_recording();
    auto outcome = restore_snapshots(root, snapshots, {}, {}, folder);
    // Keeps the first rename that involves a restore folder; later matches are ignored because the
    // string is no longer empty. That first one has to be for "inner".
    std::string first_move;
    for (const auto& call : platform::sys::hooks::recorded_calls())
        if (call.call == platform::sys::Call::renameat2 &&
            call.detail.find(".quenmarrow-restore-") != std::string::npos && first_move.empty())
            first_move = call.detail;
    EXPECT_NE(first_move.find("/.inner.quenmarrow-restore-"), std::string::npos) << first_move;
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_FALSE(outcome->incomplete);
    // Outer is restored after inner, and its snapshot contains inner as well. Whichever copy ends
    // up in place, the inner content must be there, and both paths need their own resolution.
    EXPECT_EQ(read_file(outer / "inner/SKILL.md"), "inner old");
    auto map = snapshot_resolutions(folder);
    EXPECT_EQ(map[(outer / "inner").native()], "restored");
    EXPECT_EQ(map[outer.native()], "restored");
}

}  // namespace
}  // namespace quenmarrow::plans
