// restore_snapshots and retiring cut short at each named point and before each
// rename, unlink and flush; a fresh process reruns with the journal read back
// from disk and database and ends as an uninterrupted run would.
#include <gtest/gtest.h>

#include "fsops/hashing.h"
#include "plans/path_snapshots.h"
#include "plans/record_files.h"
#include "plans/snapshot_restore.h"
#include "plans/swap_journal.h"
#include "plans/transaction_fixture.h"
#include "platform/sys/hooks.h"
#include "recovery/retiring.h"
#include "support/crash_harness.h"

namespace quenmarrow::plans {
namespace {

namespace hooks = platform::sys::hooks;
using platform::sys::Call;

using Cuts = std::vector<std::pair<std::string, std::function<void()>>>;

// Lists the places at which a run is cut, each as a label for SCOPED_TRACE and a function that
// arms the hook. Named points come first, then the nth rename, unlink and flush. The restore test
// below passes 9 points and 10, 8 and 10 calls, which makes 37 rounds; the retiring test passes 6
// points and 4, 6 and 4 calls, which makes 20.
Cuts cuts_of(const std::vector<std::string>& points, int renames, int unlinks, int flushes) {
    Cuts cuts;
    // Building the list arms nothing. The point is captured by value because the function runs
    // long after this loop variable is gone.
    for (const auto& point : points) cuts.emplace_back(point, [point] { hooks::exit_at_point(point, 0); });
    // Calls are counted from 1. Should a run make fewer than nth such calls, it is not cut, and
    // the round then checks a rerun after a completed run.
    for (int nth = 1; nth <= renames; ++nth)
        cuts.emplace_back("rename " + std::to_string(nth), [nth] {
            hooks::exit_before_call({Call::renameat2, ""}, nth, 0);
        });
    for (int nth = 1; nth <= unlinks; ++nth)
        cuts.emplace_back("unlink " + std::to_string(nth), [nth] {
            hooks::exit_before_call({Call::unlinkat, ""}, nth, 0);
        });
    for (int nth = 1; nth <= flushes; ++nth)
        cuts.emplace_back("flush " + std::to_string(nth), [nth] {
            hooks::exit_before_call({Call::fsync, ""}, nth, 0);
        });
    return cuts;
}

// Gives each round its own transaction folder under one shared library root, and a check for what
// may remain beside a restored path once the rerun is done.
class CrashFixture : public TransactionFixture {
protected:
    // A transaction folder of its own for each cut.
    std::filesystem::path new_transaction(const std::string& plan_id) {
        auto transactions = fsops::open_library_folder(root, {"Staging", "Transactions"}, std::nullopt);
        EXPECT_TRUE(transactions);
        const auto path = transaction_directory(root, plan_id);
        // The plan's folder is created beneath the opened Transactions folder and stays held, so
        // the identity stored next is that of the very folder made here, not of whatever a second
        // lookup of the path might find.
        auto held = fsops::HeldDir::create_at(transactions->get(), plan_id, path);
        EXPECT_TRUE(held);
        EXPECT_TRUE(open_database().put_transaction_anchors(
            {.plan_id = plan_id, .root_identity = fsops::path_identity_token_of(held->identity())}));
        return path;
    }
    // True when the folder holds nothing but `keep` and scratch folders that a cut may leave
    // behind. A leftover backup or half-filled restore folder has another name, so it is reported
    // with its path and ends the check.
    static bool only_scratch_beside(const std::filesystem::path& folder, const std::string& keep) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename();
            if (name == keep || name.starts_with(".quenmarrow-mkdir-")) continue;
            // An unlink scratch folder is tolerated only when empty. With something inside, a
            // removal was left unfinished, and the entry falls through to the failure below.
            if (name.starts_with(".quenmarrow-unlink-") && std::filesystem::is_empty(entry.path())) continue;
            ADD_FAILURE() << entry.path();
            return false;
        }
        return true;
    }
};

TEST_F(CrashFixture, RestoreCutShortEndsAsAnUninterruptedRun) {
    int round = 0;
    for (const auto& [name, arm] :
         cuts_of({"restore.intent_written", "restore.side_created", "restore.side_filled", "restore.moved_in",
                  "restore.undo_moved", "restore.resolution_recorded", "discard.tomb_moved",
                  "quarantine.moved_in", "swap_journal.file_written"},
                 10, 8, 10)) {
        SCOPED_TRACE(name);
        hooks::ScopedHooks scoped;
        const std::string plan_id = "crash-" + std::to_string(++round);
        // Transaction, plan id and agents folder all carry the round number, so the remains of one
        // cut cannot help or disturb the next.
        const auto transaction = new_transaction(plan_id);
        const auto agents = root / ("agents-" + std::to_string(round));
        const auto path = agents / "skill";
        testing::make_dirs(path);
        testing::write_file(path / "SKILL.md", "old");
        std::vector<CreatedPath> created_paths;
        // The snapshot must be taken while the path still holds "old". The intended hash can only
        // be set further down, when the plan's "new" folder exists and can be hashed.
        auto snapshots = snapshot_paths_recording({{path, {}}}, transaction / "paths", created_paths).value();
        const auto backup = agents / ".skill.quenmarrow-backup-0b7f6c1e-3a2d-4c5b-9e8f-1a2b3c4d5e6f";
        // Read before the rename. The folder keeps its inode when it moves, so this token goes on
        // identifying it under its backup name.
        const std::string original = token_of(path);
        std::filesystem::rename(path, backup);
        testing::make_dirs(path);
        testing::write_file(path / "SKILL.md", "new");
        snapshots[0].intended_hash = fsops::hash_directory(path)->content_hash;
        {
            // The scope closes the journal writer before either run starts, so both work from what
            // was written to disk. Intent followed by `committed` describes a finished swap: "new"
            // at the path, "old" at the backup.
            auto journal = TransactionSwapJournal::in_transaction(transaction);
            fsops::SwapIntent intent;
            intent.destination = path;
            intent.backup = backup;
            intent.existed = true;
            intent.original = original;
            intent.replacement = token_of(path);
            ASSERT_TRUE(journal.intent(intent));
            ASSERT_TRUE(journal.advance(fsops::SwapState::committed));
        }
        // Reads the records from disk at each call. The cut run may have advanced them, and the
        // rerun has to start from that state, not from a list made before the cut.
        auto swaps = [&] {
            std::vector<models::SwapRecord> records;
            for (auto& [file, record] : recorded_swap_files(transaction)) records.push_back(record);
            return records;
        };
        // The hook is armed inside the child, so the exit ends only the child and this process can
        // carry on with the rerun unarmed. The child's own result is not checked, since a cut run
        // has no meaningful one.
        auto end = testing::run_in_child([&] {
            arm();
            return restore_snapshots(root, snapshots, swaps(), {}, transaction) ? 0 : 1;
        });
        ASSERT_FALSE(end.killed) << end.describe();
        // Between the two runs the path holds the snapshot, the plan's write or nothing.
        if (std::filesystem::exists(path)) {
            // Folders are moved into place whole, so a cut may show the old text or the new one
            // but not a partly written file.
            const std::string text = testing::read_file(path / "SKILL.md");
            EXPECT_TRUE(text == "old" || text == "new") << text;
        }
        auto rerun = restore_snapshots(root, snapshots, swaps(), {}, transaction);
        ASSERT_TRUE(rerun) << rerun.error().message();
        EXPECT_FALSE(rerun->incomplete);
        EXPECT_EQ(testing::read_file(path / "SKILL.md"), "old");
        EXPECT_EQ(snapshot_resolutions(transaction)[path.native()], "restored");
        EXPECT_TRUE(only_scratch_beside(agents, "skill"));
        // The snapshot's stored copy must still verify after two runs: restoring works from it
        // without using it up.
        EXPECT_TRUE(snapshot_backup_verified(snapshots[0]));
    }
}

TEST_F(CrashFixture, RetiringCutShortEndsRemovedAndForgotten) {
    int round = 0;
    for (const auto& [name, arm] :
         cuts_of({"retire.pending_saved", "transaction_state.stored", "retire.name_recorded",
                  "retire.renamed", "retire.entries_removed", "retire.folder_removed"},
                 4, 6, 4)) {
        SCOPED_TRACE(name);
        hooks::ScopedHooks scoped;
        const std::string plan_id = "retire-" + std::to_string(++round);
        const auto transaction = new_transaction(plan_id);
        ASSERT_TRUE(
            create_json_record(transaction / "recovery.json", models::RecoveryJournal{.plan_id = plan_id}));
        auto end = testing::run_in_child([&] {
            arm();
            recovery::retire_or_report(root, transaction, plan_id);
            return 0;
        });
        ASSERT_FALSE(end.killed) << end.describe();
        // The row read after the cut tells how far retiring came. If the folder still has its own
        // name, retiring starts over; if it was already renamed, the recorded name is used to
        // finish; if neither folder exists, there is nothing left to run.
        auto row = open_database().transaction_anchors(plan_id).value();
        bool rerun = true;
        if (std::filesystem::exists(transaction)) {
            recovery::retire_or_report(root, transaction, plan_id);
        } else if (row && row->retiring_name &&
                   std::filesystem::exists(root / "Staging/Transactions" / *row->retiring_name)) {
            ASSERT_TRUE(recovery::finish_retiring(root, root / "Staging/Transactions" / *row->retiring_name,
                                                  plan_id));
        } else {
            rerun = false;  // removed before its rows were forgotten: the anchors' own recovery settles those
        }
        // Only a rerun promises that the anchors are forgotten. In the round where the folder
        // vanished first, the row may still be present.
        if (rerun) {
            EXPECT_FALSE(open_database().transaction_anchors(plan_id).value());
        }
        // All rounds share this folder, so each pass also looks at what earlier rounds left there.
        for (const auto& entry : std::filesystem::directory_iterator(root / "Staging/Transactions")) {
            const std::string entry_name = entry.path().filename();
            if (entry_name.starts_with(".retained-")) {
                // Set aside for the user, with its review owed in the pending journal.
                bool owed = false;
                // The match is a prefix, because the refused record is a path that lies at or
                // below the retained folder. One matching record is enough to show that the user
                // will be told about it.
                for (auto& [file, record] : recorded_swap_files(root / "Staging/Pending"))
                    owed |=
                        record.refused_record && record.refused_record->starts_with(
                                                     (root / "Staging/Transactions" / entry_name).native());
                EXPECT_TRUE(owed) << entry_name;
                continue;
            }
            EXPECT_TRUE(entry_name == plan || entry_name.starts_with(".quenmarrow-mkdir-") ||
                        entry_name.starts_with(".quenmarrow-unlink-"))
                << entry_name;
        }
    }
}

}  // namespace
}  // namespace quenmarrow::plans
