// Transaction folders of plans: a plan that provably finished is completed,
// one that did not is rolled back, a settled plan's folder is retired, and a
// folder that is not the anchored one is kept aside.
#include <gtest/gtest.h>

#include <functional>

#include "recovery_fixture.h"

namespace quenmarrow::recovery {
namespace {

using models::ChangePlanStatus;

// The managed copy starts at the old revision and each plan aims it at the new one, so its hash
// tells which way recovery went: new_hash once a plan is completed, old_hash after a rollback.
// Tests build a transaction with refresh(), push it forward with the base fixture's helpers,
// disturb what recovery will find, run recover(), then compare plan status, copy, reviews and
// folder entries. Tests that loop over cases share one library, so each round has to undo whatever
// would leak into the next.
class PlanFolders : public RecoveryFixture {
protected:
    std::string old_hash;
    std::string new_hash;
    fs::path copy;

    void SetUp() override {
        RecoveryFixture::SetUp();
        old_hash = revision({{"SKILL.md", "---\nname: pdf\n---\nold\n"}});
        // extra.txt exists only in the new revision, so a rollback must remove a file as well as
        // restore SKILL.md before the copy hashes to old_hash again.
        new_hash = revision({{"SKILL.md", "---\nname: pdf\n---\nnew\n"}, {"extra.txt", "x"}});
        skill("pdf", old_hash);
        copy = placement("p1", "pdf", old_hash);
    }

    Transaction refresh(ChangePlanStatus status = ChangePlanStatus::Confirmed) {
        return prepare("cloud_update", {refresh_of("pdf", copy, new_hash)}, status);
    }

    // Hashed afresh on each call, so after recover() this reports the files then on disk and not a
    // hash recorded for the placement.
    std::string copy_hash() { return fsops::hash_directory(copy).value().content_hash; }

    // A count gives one row even when nothing matches, so comparing with a single "0" keeps an
    // empty query result from passing as a deleted row.
    bool rows_gone(const std::string& plan_id) {
        return query("SELECT count(*) FROM transaction_anchors WHERE plan_id = '" + plan_id + "'") ==
               std::vector<std::string>{"0"};
    }
};

TEST_F(PlanFolders, FinishedApplyIsCompletedAndItsFolderRetired) {
    // The cases differ in where the proof of finishing lies: in the applied flag of an anchored
    // row, or in applied.json beside a row that has lost its root identity.
    const struct {
        const char* name;
        bool anchored;
        bool flag_in_row;
        bool marker_file;
        // Retiring keeps a folder without anchors aside, with its review.
        bool kept_aside;
    } cases[] = {
        {"anchored row says applied, no marker file", true, true, false, false},
        {"unanchored folder with its marker file", false, false, true, true},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        auto tx = refresh();
        start_operations(tx, 1);
        // The swap is really carried out, so completing the plan has to leave the copy alone; a
        // mistaken rollback would show as old_hash below.
        replace_copy(tx, copy, new_hash);
        mark_applied(tx, each.flag_in_row, each.marker_file);
        if (!each.anchored) {
            auto row = anchors(tx.plan_id);
            // Only the root identity is cleared. The row and the journal in it stay, but nothing
            // ties them to this folder any more.
            row.root_identity.reset();
            ASSERT_TRUE(db().put_transaction_anchors(row));
        }
        EXPECT_EQ(recover(), "ok");
        EXPECT_EQ(status_of(tx.plan_id), "completed");
        EXPECT_EQ(copy_hash(), new_hash);
        // This looks at the original path, so it also holds for the folder that is kept, which has
        // been moved to another name.
        EXPECT_FALSE(fs::exists(tx.folder));
        EXPECT_EQ(open_reviews().size(), each.kept_aside ? 1u : 0u)
            << ::testing::PrintToString(open_reviews());
        // The second case leaves a review and a kept folder behind; clearing both lets every round
        // count from zero.
        sql("DELETE FROM review_items;");
        fs::remove_all(transactions);
        // Back to the old copy for the next case.
        fs::remove_all(copy);
        // The removal has to come first: fs::copy without an overwrite option reports an error for
        // a file that already exists, and extra.txt would stay behind and change the hash.
        fs::copy(reviews::revision_content(root, old_hash), copy, fs::copy_options::recursive);
    }
}

TEST_F(PlanFolders, UnfinishedApplyIsRolledBack) {
    auto tx = refresh();
    // One operation counts as started and mark_applied() is not called, so nothing proves that the
    // plan finished.
    start_operations(tx, 1);
    testing::write_file(agents / "mine.txt", "user file");
    replace_copy(tx, copy, new_hash);
    // Shows that the swap took place; otherwise old_hash after recovery could just mean that the
    // copy had never changed.
    ASSERT_EQ(copy_hash(), new_hash);

    EXPECT_EQ(recover(), "ok");
    EXPECT_EQ(copy_hash(), old_hash);
    EXPECT_EQ(status_of(tx.plan_id), "failed");
    EXPECT_EQ(open_reviews(), std::vector<std::string>{"update_failed|interrupted"});
    EXPECT_TRUE(transaction_entries().empty()) << ::testing::PrintToString(transaction_entries());
    EXPECT_TRUE(rows_gone(tx.plan_id));
    EXPECT_EQ(testing::read_file(agents / "mine.txt"), "user file");
    // Nothing but the copy and the user's file is left in the agent folder.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(agents)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"mine.txt", "pdf"}));

    // A second pass finds nothing to do.
    const auto dump = query("SELECT id || status FROM change_plans UNION ALL SELECT id FROM review_items");
    // The dump holds plan ids with their status and the review ids, so a repeated review or a
    // second status change would make the two dumps differ.
    EXPECT_EQ(recover(), "ok");
    EXPECT_EQ(query("SELECT id || status FROM change_plans UNION ALL SELECT id FROM review_items"), dump);
}

TEST_F(PlanFolders, DamagedMarkerOfAnUnanchoredFolderLeadsToARollback) {
    // Each case puts something at applied.json that does not prove this plan finished: text that
    // does not parse, a well-formed marker naming plan-other, or a directory.
    const struct {
        const char* name;
        std::string marker;
    } cases[] = {
        {"not JSON", "{planId\n"},
        {"another plan", json::write_pretty_text(models::AppliedMarker{"plan-other", service::now()})},
        {"a folder", ""},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        auto tx = refresh();
        start_operations(tx, 1);
        replace_copy(tx, copy, new_hash);
        auto row = anchors(tx.plan_id);
        row.root_identity.reset();
        ASSERT_TRUE(db().put_transaction_anchors(row));
        // An empty marker selects the directory case, where the name exists but cannot be read as
        // a file.
        if (each.marker.empty())
            fs::create_directory(tx.folder / "applied.json");
        else
            testing::write_file(tx.folder / "applied.json", each.marker);
        EXPECT_EQ(recover(), "ok");
        EXPECT_EQ(status_of(tx.plan_id), "failed");
        EXPECT_EQ(copy_hash(), old_hash);
        // The copy needs no resetting here, since the rollback has already returned it to
        // old_hash, the state the next case starts from.
        sql("DELETE FROM review_items;");
    }
}

TEST_F(PlanFolders, SettledPlansOnlyLoseTheirFolder) {
    // Prepared and completed plans keep their status whatever the folder holds. Only the confirmed
    // plan without a journal changes: it becomes failed and gets a review.
    const struct {
        const char* name;
        ChangePlanStatus status;
        bool journal;
        const char* after;
        std::vector<std::string> reviews;
    } cases[] = {
        {"prepared plan", ChangePlanStatus::Prepared, true, "prepared", {}},
        {"completed plan", ChangePlanStatus::Completed, true, "completed", {}},
        {"confirmed plan without a journal",
         ChangePlanStatus::Confirmed,
         false,
         "failed",
         {"update_failed|interrupted"}},
        {"prepared plan without a journal", ChangePlanStatus::Prepared, false, "prepared", {}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        std::string plan_id;
        if (each.journal) {
            plan_id = refresh(each.status).plan_id;
        } else {
            // Stops where a confirmation would be just after creating its folder: an anchors row
            // with a root identity, an empty folder and no journal.
            plan_id = make_plan("cloud_update", {refresh_of("pdf", copy, new_hash)}, each.status);
            make_folder(plan_id);
        }
        EXPECT_EQ(recover(), "ok");
        EXPECT_EQ(status_of(plan_id), each.after);
        EXPECT_EQ(open_reviews(), each.reviews);
        EXPECT_TRUE(transaction_entries().empty()) << ::testing::PrintToString(transaction_entries());
        // No case swaps the copy, so it must still be the old one, even under the plan that is
        // marked completed.
        EXPECT_EQ(copy_hash(), old_hash);
        sql("DELETE FROM review_items;");
    }
}

TEST_F(PlanFolders, JournalsThatDoNotBelongFailThePass) {
    // A prepared plan's folder is only retired, whenever the walk meets it.
    auto first = refresh(ChangePlanStatus::Prepared);
    // This plan is confirmed, so recovery has to read its journal, unlike that of the prepared
    // one.
    auto second = refresh();
    auto row = anchors(second.plan_id);
    // The row and folder belong to the second plan while the journal inside names the first.
    row.recovery_journal = json::write_text(first.journal);
    ASSERT_TRUE(db().put_transaction_anchors(row));
    EXPECT_EQ(recover(), "Recovery journal does not match its transaction directory");

    auto unknown = first.journal;
    // No plan was created under this id, so the journal now points at nothing in change_plans.
    unknown.plan_id = "plan-nobody";
    row.recovery_journal = json::write_text(unknown);
    ASSERT_TRUE(db().put_transaction_anchors(row));
    EXPECT_EQ(recover(), "Recovery journal references an unknown change plan");

    // Without anchors the file is read, and it must be a regular file.
    row.recovery_journal.reset();
    // With the stored journal and the root identity both gone, recovery.json in the folder is the
    // remaining source.
    row.root_identity.reset();
    ASSERT_TRUE(db().put_transaction_anchors(row));
    fs::remove(second.folder / "recovery.json");
    testing::write_file(root / "Staging/elsewhere.json", json::write_pretty_text(second.journal));
    // The link leads to a valid journal of the right plan, so the refusal can only come from the
    // file type. The real file is removed first because a link cannot be created over an existing
    // name.
    fs::create_symlink(root / "Staging/elsewhere.json", second.folder / "recovery.json");
    EXPECT_EQ(recover(), "Recovery journal is not a regular file");
}

TEST_F(PlanFolders, FolderOfAnAbandonedOrOtherPlanIsKeptAside) {
    const struct {
        const char* name;
        std::int64_t started;
        const char* after;
        std::function<void(const Transaction&)> spoil;
    } cases[] = {
        {"abandoned anchors", 1, "confirmed",
         [this](const Transaction& tx) {
             auto row = anchors(tx.plan_id);
             row.abandoned = true;
             ASSERT_TRUE(db().put_transaction_anchors(row));
         }},
        // Its anchors then lead to the folder-less path: nothing started, so the plan fails.
        {"another folder of the same name", 0, "failed",
         [this](const Transaction& tx) {
             // The original folder is moved and not deleted: while it exists its inode stays in
             // use, so the new folder at the old path cannot end up with the recorded identity.
             fs::rename(tx.folder, root / "Staging/moved");
             fs::create_directory(tx.folder);
             testing::write_file(tx.folder / "theirs.txt", "theirs");
         }},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        auto tx = refresh();
        start_operations(tx, each.started);
        each.spoil(tx);
        EXPECT_EQ(recover(), "ok");
        EXPECT_FALSE(fs::exists(tx.folder));
        auto kept = transaction_entries();
        ASSERT_EQ(kept.size(), 1u) << ::testing::PrintToString(kept);
        // Only the prefix with the plan id is compared, since more text follows the last dash.
        EXPECT_TRUE(kept[0].starts_with(".retained-" + tx.plan_id + "-")) << kept[0];
        EXPECT_EQ(status_of(tx.plan_id), each.after);
        EXPECT_EQ(copy_hash(), old_hash);
        const auto reviews = open_reviews();
        // Other reviews may be open as well, for instance for the plan that failed, so one
        // matching entry is enough.
        EXPECT_TRUE(std::any_of(reviews.begin(), reviews.end(), [](const std::string& r) {
            return r.starts_with("rollback_conflict|refused:");
        })) << ::testing::PrintToString(reviews);
        // The abandoned plan is still confirmed after its round, so its anchors row is deleted to
        // keep the next pass to the new plan.
        sql("DELETE FROM review_items; DELETE FROM transaction_anchors;");
        fs::remove_all(transactions);
        fs::remove_all(root / "Staging/moved");
    }
}

}  // namespace
}  // namespace quenmarrow::recovery
