// Anchors rows whose folder is gone and confirmed plans without any trace:
// what provably finished or changed nothing is forgotten, what may have
// changed files is reported, and without a restored database every change
// stays blocked while reads go on.
#include <gtest/gtest.h>

#include "common/uuid.h"
#include "recovery/refuse_backup.h"
#include "recovery_fixture.h"

namespace quenmarrow::recovery {
namespace {

using models::ChangePlanStatus;

// Writes the database state an interrupted change could leave, runs the recovery pass, then reads
// back the anchor row, the plan's status and the open reviews. Rows are stored directly instead of
// through a confirmation, so a test can combine flags and counts freely.
class Anchors : public RecoveryFixture {
protected:
    std::string skill_hash;

    void SetUp() override {
        RecoveryFixture::SetUp();
        skill_hash = revision({{"SKILL.md", "---\nname: pdf\n---\nold\n"}});
        skill("pdf", skill_hash);
    }

    // Overwrites the plan id and root identity, so callers set only the fields that decide the
    // case. It makes no recovery folder, which is why the pass sees the row's folder as gone.
    // EXPECT is used because ASSERT needs a function returning void.
    std::string plan_with_row(ChangePlanStatus status, const database::TransactionAnchors& fields) {
        const auto plan = make_plan("restore", {reviews::restore_of("pdf", skill_hash)}, status);
        auto row = fields;
        row.plan_id = plan;
        row.root_identity = "1:1";
        EXPECT_TRUE(db().put_transaction_anchors(row));
        return plan;
    }

    // Only the destination is filled in, since the tests use these records just for the paths a
    // review lists. A failed ASSERT leaves this helper but not the calling test.
    void swap_row(const std::string& plan, const std::string& id, const std::string& destination) {
        models::SwapRecord record;
        record.destination = destination;
        ASSERT_TRUE(db().put_swap_record(plan, id, json::write_text(record), std::nullopt));
    }

    // Zero means recovery forgot the plan's anchors, one means it kept them. The id goes into the
    // SQL unescaped, so it must hold no quote.
    std::size_t rows_of(const std::string& plan) {
        return query("SELECT plan_id FROM transaction_anchors WHERE plan_id = '" + plan + "'").size();
    }

    // Finds a review by the key in its details and gives one member as text, or "none" when no
    // review has that key. With several matches only the first row counts.
    std::string detail(const std::string& key, const std::string& member) {
        auto rows = query("SELECT json_extract(details_json, '$." + member +
                          "') FROM review_items WHERE json_extract(details_json, '$.key') = '" + key + "'");
        return rows.empty() ? "none" : rows[0];
    }
};

TEST_F(Anchors, RowsThatAreNotForThisStepAreLeftAlone) {
    // Each row has two started operations and no restored database, which would otherwise block
    // changes. An "ok" therefore comes from the one extra field each case sets.
    const struct {
        const char* name;
        database::TransactionAnchors row;
    } cases[] = {
        {"retired", {.started_operations = 2, .retired = true}},
        {"abandoned", {.started_operations = 2, .abandoned = true}},
        {"retiring name", {.started_operations = 2, .retiring_name = ".retiring-x"}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const auto plan = plan_with_row(ChangePlanStatus::Confirmed, each.row);
        EXPECT_EQ(recover(), "ok");
        EXPECT_EQ(rows_of(plan), 1u);
        EXPECT_EQ(status_of(plan), "confirmed");
        EXPECT_TRUE(open_reviews().empty());
        // Both resets are needed: a plan left confirmed without its row would be failed by the
        // next pass with a review of its own, and the next case expects none.
        sql("DELETE FROM transaction_anchors;");
        sql("UPDATE change_plans SET status = 'failed';");
    }
    // The pending journal's own row is never a plan.
    ASSERT_TRUE(db().put_transaction_anchors({.plan_id = "pending", .started_operations = 3}));
    // Three started operations without a restored database would block changes if this row were
    // treated as a plan's.
    EXPECT_EQ(recover(), "ok");
    EXPECT_EQ(rows_of("pending"), 1u);
}

TEST_F(Anchors, FinishedOrUntouchedPlansAreForgotten) {
    // Proof of completion outranks the count: with one started operation, an applied or already
    // completed plan still ends as completed. A missing count is treated like zero. A review
    // appears only where a confirmed plan turns failed, so the plan that had failed before adds
    // none.
    const struct {
        const char* name;
        ChangePlanStatus status;
        database::TransactionAnchors row;
        const char* after;
        std::vector<std::string> reviews;
    } cases[] = {
        {"applied confirmed plan",
         ChangePlanStatus::Confirmed,
         {.started_operations = 1, .applied = true},
         "completed",
         {}},
        {"completed plan", ChangePlanStatus::Completed, {.started_operations = 1}, "completed", {}},
        {"confirmed plan that started nothing",
         ChangePlanStatus::Confirmed,
         {.started_operations = 0},
         "failed",
         {"update_failed|interrupted"}},
        {"confirmed plan without a count",
         ChangePlanStatus::Confirmed,
         {},
         "failed",
         {"update_failed|interrupted"}},
        {"failed plan that started nothing", ChangePlanStatus::Failed, {}, "failed", {}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const auto plan = plan_with_row(each.status, each.row);
        EXPECT_EQ(recover(), "ok");
        EXPECT_EQ(rows_of(plan), 0u);
        EXPECT_EQ(status_of(plan), each.after);
        EXPECT_EQ(open_reviews(), each.reviews);
        // Reviews outlive the pass, and the next case compares the whole list.
        sql("DELETE FROM review_items;");
    }
    // A row of a plan that no longer exists goes silently.
    ASSERT_TRUE(db().put_transaction_anchors({.plan_id = "plan-gone", .root_identity = "1:1"}));
    EXPECT_EQ(recover(), "ok");
    EXPECT_EQ(rows_of("plan-gone"), 0u);
    EXPECT_TRUE(open_reviews().empty());
}

TEST_F(Anchors, RestoredDatabaseMakesTheRowAbandonedWithAMissingReview) {
    // The restored database lets the pass succeed, but one started operation means files may still
    // differ, so the row can't simply be forgotten.
    const auto plan =
        plan_with_row(ChangePlanStatus::Confirmed, {.database_restored = true, .started_operations = 1});
    // Given as B, A, B, the destinations must come out as /lib/A, /lib/B: sorted, with the
    // duplicate dropped.
    swap_row(plan, "r1", "/lib/B");
    swap_row(plan, "r2", "/lib/A");
    swap_row(plan, "r3", "/lib/B");
    EXPECT_EQ(recover(), "ok");
    const std::string key = "missing:" + plan;
    EXPECT_EQ(
        detail(key, "summary"),
        "The recovery folder of an interrupted change is missing, so nothing could be put back from it. The "
        "library database records these paths as changed: /lib/A, /lib/B. Check them before you use the "
        "skill.");
    EXPECT_EQ(detail(key, "changed"), "[\"/lib/A\",\"/lib/B\"]");
    EXPECT_EQ(detail(key, "reason"), "transaction_missing");
    EXPECT_EQ(detail(key, "path"), plans::transaction_directory(root, plan).native());
    EXPECT_EQ(detail(key, "planId"), plan);
    EXPECT_EQ(status_of(plan), "failed");
    // The row stays with this flag set instead of being deleted, and the flag makes later passes
    // skip it.
    EXPECT_TRUE(anchors(plan).abandoned);
    EXPECT_EQ(query("SELECT json_extract(details_json, '$.reason') FROM review_items WHERE kind = "
                    "'update_failed'"),
              std::vector<std::string>{"rollback_incomplete"});

    // Abandoned rows are skipped from then on; the review is not touched again.
    const auto before = query("SELECT id || details_json FROM review_items ORDER BY id");
    EXPECT_EQ(recover(), "ok");
    // Comparing ids together with details catches an added or replaced review as well as an edited
    // one.
    EXPECT_EQ(query("SELECT id || details_json FROM review_items ORDER BY id"), before);
}

TEST_F(Anchors, UnrestoredDatabaseBlocksChangesUntilTheRowNoLongerMatches) {
    // Differs from the restored case only in the missing database_restored flag, which turns a
    // reported loss into a block.
    const auto plan = plan_with_row(ChangePlanStatus::Confirmed, {.started_operations = 1});
    swap_row(plan, "r1", "/lib/A");
    const std::string blocked(kBackupRefusedSummary);
    EXPECT_EQ(recover(), blocked);
    const std::string key =
        "backup:" + (plans::transaction_directory(root, plan) / "database.sqlite").native();
    EXPECT_EQ(detail(key, "reason"), "database_backup_refused");
    EXPECT_EQ(detail(key, "changed"), "[\"/lib/A\"]");

    // Operations that change something return the refusal itself, while the two reads below still
    // answer.
    EXPECT_EQ(service::outcome(service->scan_inventory()), blocked);
    EXPECT_EQ(service::outcome(service->refresh_review()), blocked);
    EXPECT_EQ(service::outcome(service->app_state()), "ok");
    EXPECT_EQ(service::outcome(service->reviews()), "ok");
    EXPECT_EQ(status_of(plan), "confirmed");
    // Three refused attempts came before this, yet they share one open review, and the still
    // confirmed plan has gained no failure review.
    EXPECT_EQ(query("SELECT count(*) FROM review_items WHERE status = 'open'"),
              std::vector<std::string>{"1"});

    // Once the row is gone the step goes on.
    sql("DELETE FROM transaction_anchors; DELETE FROM transaction_swap_records;");
    EXPECT_EQ(service::outcome(service->scan_inventory()), "ok");
}

TEST_F(Anchors, BlockedChangesGoOnOnceTheFolderIsBack) {
    const auto plan = make_plan("restore", {reviews::restore_of("pdf", skill_hash)});
    const auto folder = make_folder(plan);
    // Starts from the row stored with the folder and changes only the count, so the recorded
    // identity still matches when the folder returns.
    auto row = anchors(plan);
    row.started_operations = 1;
    ASSERT_TRUE(db().put_transaction_anchors(row));
    const auto waiting =
        make_plan("restore", {reviews::restore_of("pdf", skill_hash)}, ChangePlanStatus::Prepared);
    // Three levels up lies outside the directory of transaction folders. A rename keeps the
    // folder's identity, which a copy would not.
    const auto away = folder.parent_path().parent_path().parent_path() / "away";
    fs::rename(folder, away);

    const std::string blocked(kBackupRefusedSummary);
    EXPECT_EQ(service::outcome(service->prepare_placement("pdf", {models::PlacementTargetAgent{"claude"}})),
              blocked);
    EXPECT_EQ(service::outcome(service->cancel_plan(waiting)), blocked);
    EXPECT_EQ(service::outcome(service->app_state()), "ok");
    EXPECT_EQ(status_of(waiting), "prepared");

    // Back in place with its identity, the folder is what step 2 settles, and changes go on.
    fs::rename(away, folder);
    // No explicit recovery call is needed: the cancel request settles the returned folder first,
    // then does its own work.
    EXPECT_EQ(service::outcome(service->cancel_plan(waiting)), "ok");
    EXPECT_EQ(status_of(waiting), "cancelled");
    EXPECT_EQ(status_of(plan), "failed");
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(service::outcome(service->prepare_placement("pdf", {models::PlacementTargetAgent{"claude"}})),
              "ok");
}

TEST_F(Anchors, FailureStillReportsWhatWasRefused) {
    fs::create_directories(transactions);
    const auto kept = transactions / (".retained-plan-9-" + common::new_uuid_v4());
    fs::create_directory(kept);
    // This row makes the pass end in a refusal, so the review for the kept folder must be stored
    // despite the error.
    plan_with_row(ChangePlanStatus::Confirmed, {.started_operations = 1});
    EXPECT_EQ(recover(), std::string(kBackupRefusedSummary));
    EXPECT_EQ(
        query("SELECT count(*) FROM review_items WHERE json_extract(details_json, '$.key') = 'refused:" +
              kept.native() + "'"),
        std::vector<std::string>{"1"});
}

TEST_F(Anchors, ForeignEntryAtTheFolderIsReportedAndTheRowHandledAsMissing) {
    // With nothing started, the row can be forgotten even though something else occupies the
    // folder's path.
    const auto plan = plan_with_row(ChangePlanStatus::Confirmed, {.started_operations = 0});
    const auto folder = plans::transaction_directory(root, plan);
    fs::create_directories(transactions);
    testing::write_file(folder, "a file where the folder was");
    EXPECT_EQ(recover(), "ok");
    EXPECT_EQ(open_reviews(), (std::vector<std::string>{"rollback_conflict|leftover:" + folder.native(),
                                                        "update_failed|interrupted"}));
    EXPECT_EQ(testing::read_file(folder), "a file where the folder was");
    EXPECT_EQ(rows_of(plan), 0u);
}

TEST_F(Anchors, ConfirmedPlanWithoutAnyTraceFails) {
    // With neither row nor folder, the outcome equals that of a row with a zero count: failed,
    // with an interrupted review naming the plan.
    const auto plan = make_plan("restore", {reviews::restore_of("pdf", skill_hash)});
    EXPECT_EQ(recover(), "ok");
    EXPECT_EQ(status_of(plan), "failed");
    EXPECT_EQ(open_reviews(), std::vector<std::string>{"update_failed|interrupted"});
    EXPECT_EQ(query("SELECT json_extract(details_json, '$.planId') FROM review_items"),
              std::vector<std::string>{plan});
}

}  // namespace
}  // namespace quenmarrow::recovery
