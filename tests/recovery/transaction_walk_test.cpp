// The walk of "Transactions": only the system's own names are acted on;
// kept-aside folders are never touched and are refused until something
// explains them; folders of the older layout are quarantined once settled.
#include <gtest/gtest.h>

#include "common/uuid.h"
#include "recovery/recovery_steps.h"
#include "recovery_fixture.h"

namespace quenmarrow::recovery {
namespace {

using models::ChangePlanStatus;

// Each test lays out entries by hand in "Transactions", runs recovery, and compares what is left
// on disk with the reviews that were opened. The outcome is "ok" or the message of the error that
// stopped recovery.
class Walk : public RecoveryFixture {
protected:
    // Every report carries a key made of a prefix and the path, so the keys alone tell what was
    // reported and why. Sorting makes the comparison independent of the order in which the folder
    // was walked.
    std::vector<std::string> review_keys() {
        auto rows = query("SELECT json_extract(details_json, '$.key') FROM review_items");
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    std::string uuid = common::new_uuid_v4();
};

// Six entries are planted but only four are reported. The three unexplained folders give
// "leftover:" keys and the retained folder a "refused:" key, while the plain file and the link to
// a folder get no review.
TEST_F(Walk, EntriesThatAreNotPlanFoldersAreOnlyReported) {
    fs::create_directories(transactions);
    testing::write_file(transactions / "notes.txt", "mine");
    fs::create_directory(root / "Staging/elsewhere");
    fs::create_directory_symlink(root / "Staging/elsewhere", transactions / "plan-link");
    const auto kept = transactions / (".retained-plan-9-" + uuid);
    fs::create_directory(kept);
    testing::write_file(kept / "inside.txt", "kept");
    const auto hidden = transactions / ".scratch";
    const auto spaced = transactions / "not a plan";
    // The name has the right form, but no anchors row names it, so it counts as a leftover and is
    // not finished.
    const auto retiring = transactions / (".retiring-plan-7-" + uuid);
    for (const auto& folder : {hidden, spaced, retiring}) fs::create_directory(folder);

    EXPECT_EQ(recover(), "ok");
    const std::vector<std::string> expected{"leftover:" + hidden.native(), "leftover:" + spaced.native(),
                                            "leftover:" + retiring.native(), "refused:" + kept.native()};
    auto sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(review_keys(), sorted);
    // All six entries are still there: reporting neither removes nor renames.
    EXPECT_EQ(transaction_entries().size(), 6u);
    EXPECT_EQ(testing::read_file(kept / "inside.txt"), "kept");

    // Resolved reviews still explain: a second pass opens nothing new.
    sql("UPDATE review_items SET status = 'resolved';");
    EXPECT_EQ(recover(), "ok");
    EXPECT_EQ(review_keys(), sorted);
    EXPECT_EQ(query("SELECT count(*) FROM review_items WHERE status = 'open'"),
              std::vector<std::string>{"0"});
}

TEST_F(Walk, RetiredPlanFolderIsSkipped) {
    const auto plan = make_plan("placement", {});
    const auto folder = make_folder(plan);
    testing::write_file(folder / "left.txt", "left");
    auto row = anchors(plan);
    // The flag in the anchors row decides. The folder still stands under its plan's name with a
    // file in it, yet the walk must not touch it, open a review or move the plan on from
    // "confirmed".
    row.retired = true;
    ASSERT_TRUE(db().put_transaction_anchors(row));
    EXPECT_EQ(recover(), "ok");
    EXPECT_TRUE(fs::exists(folder / "left.txt"));
    EXPECT_EQ(status_of(plan), "confirmed");
    EXPECT_TRUE(review_keys().empty());
}

TEST_F(Walk, RetiringFolderIsFinishedOnlyWhenItsAnchorsNameIt) {
    const auto plan = make_plan("placement", {}, ChangePlanStatus::Completed);
    const auto folder = make_folder(plan);
    const std::string name = ".retiring-" + plan + "-" + uuid;
    // From here the folder exists only under its retiring name, as after a retirement that was cut
    // short. The anchors row still has to vouch for that name.
    fs::rename(folder, transactions / name);
    auto row = anchors(plan);

    // Same plan, different UUID. A matching plan id alone does not prove that this folder is the
    // one being retired, so it is reported and left in place.
    row.retiring_name = ".retiring-" + plan + "-" + common::new_uuid_v4();
    ASSERT_TRUE(db().put_transaction_anchors(row));
    EXPECT_EQ(recover(), "ok");
    EXPECT_EQ(review_keys(), std::vector<std::string>{"leftover:" + (transactions / name).native()});
    EXPECT_TRUE(fs::exists(transactions / name));

    // Now the row names exactly this folder. The retirement is finished and its anchors row goes
    // too; the review from the pass before does not stand in the way.
    row.retiring_name = name;
    ASSERT_TRUE(db().put_transaction_anchors(row));
    EXPECT_EQ(recover(), "ok");
    EXPECT_FALSE(fs::exists(transactions / name));
    EXPECT_EQ(query("SELECT count(*) FROM transaction_anchors"), std::vector<std::string>{"0"});
}

TEST_F(Walk, OlderLayoutFolderNeedsASettledPlan) {
    // The journal makes the difference for a prepared plan: with it the folder is quarantined,
    // without it recovery stops. A failed plan passes without one, and a confirmed plan is refused
    // even though it has one.
    const struct {
        const char* name;
        ChangePlanStatus status;
        bool journal;
        std::string outcome;
    } cases[] = {
        {"failed plan", ChangePlanStatus::Failed, false, "ok"},
        {"completed plan with its journal", ChangePlanStatus::Completed, true, "ok"},
        {"prepared plan with its journal", ChangePlanStatus::Prepared, true, "ok"},
        {"prepared plan without a journal", ChangePlanStatus::Prepared, false,
         "Retained recovery transaction for a prepared plan lacks a safe terminal proof"},
        {"confirmed plan", ChangePlanStatus::Confirmed, true,
         "Retained recovery transaction belongs to an in-flight confirmed plan; manual recovery is required"},
        {"cancelled plan", ChangePlanStatus::Cancelled, false,
         "Retained recovery transaction has an unsupported change plan state"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const auto plan = make_plan("placement", {}, each.status);
        // The older layout puts the plan id between a fixed prefix and a UUID. The plan is looked
        // up by the id taken from this name.
        const auto folder = transactions / (".quenmarrow-retained-" + plan + "-" + common::new_uuid_v4());
        fs::create_directories(folder);
        if (each.journal)
            testing::write_file(folder / "recovery.json",
                                json::write_pretty_text(models::RecoveryJournal{plan, {}}));
        EXPECT_EQ(recover(), each.outcome);
        // A settled folder leaves "Transactions", while a refused one must stay exactly where it
        // is for someone to look at.
        EXPECT_EQ(fs::exists(folder), each.outcome != "ok");
        if (each.outcome == "ok") {
            EXPECT_EQ(query("SELECT count(*) FROM review_items"), std::vector<std::string>{"0"});
            EXPECT_FALSE(fs::is_empty(root / "Staging/Quarantine"));
        }
        // A refused folder would stop recovery again in the next case, so it is cleared away.
        // After a quarantine there is nothing at this path and the call does nothing.
        fs::remove_all(folder);
    }
}

TEST_F(Walk, InFlightOlderLayoutFolderBlocksChangesButNotReads) {
    // No status is given, so the plan is a confirmed one, which counts as in flight.
    const auto plan = make_plan("placement", {});
    const auto folder = transactions / (".quenmarrow-retained-" + plan + "-" + uuid);
    fs::create_directories(folder);
    const std::string blocked =
        "Retained recovery transaction belongs to an in-flight confirmed plan; manual recovery is required";
    // Both the scan and the review refresh answer with the recovery error, while reading the app
    // state still works, so the program can be opened and the problem seen.
    EXPECT_EQ(service::outcome(service->scan_inventory()), blocked);
    EXPECT_EQ(service::outcome(service->refresh_review()), blocked);
    EXPECT_EQ(service::outcome(service->app_state()), "ok");
    // Moving the folder out of "Transactions" is enough. The same service object goes ahead on its
    // next call, so the block is worked out anew and not remembered.
    fs::rename(folder, root / "Staging/set-aside-by-hand");
    EXPECT_EQ(service::outcome(service->scan_inventory()), "ok");
}

TEST_F(Walk, OlderLayoutNamesAndRecords) {
    // A completed plan would be quarantined without complaint, so each refusal below comes from
    // the name or the record and not from the plan's state.
    const auto plan = make_plan("placement", {}, ChangePlanStatus::Completed);
    // The first three fail on the name alone: no UUID at the end, a character that is not allowed
    // in an id, and a well-formed id that no plan has. The last two have a good name but a bad
    // "recovery.json".
    const struct {
        std::string name;
        std::string record;
        std::string outcome;
    } cases[] = {
        {".quenmarrow-retained-" + plan + "-not-a-uuid", "",
         "Retained recovery transaction has an invalid name"},
        {".quenmarrow-retained-bad!id-" + uuid, "", "Invalid identifier"},
        {".quenmarrow-retained-plan-none-" + uuid, "",
         "Retained recovery transaction references an unknown change plan"},
        {".quenmarrow-retained-" + plan + "-" + uuid, "other",
         "Retained recovery journal does not match its transaction directory"},
        {".quenmarrow-retained-" + plan + "-" + uuid, "link",
         "Retained recovery journal is not a regular file"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name + " " + each.record);
        const auto folder = transactions / each.name;
        fs::create_directories(folder);
        // A readable journal, but for "plan-x" and not for the plan in the folder's name.
        if (each.record == "other")
            testing::write_file(folder / "recovery.json",
                                json::write_pretty_text(models::RecoveryJournal{"plan-x", {}}));
        if (each.record == "link") {
            // The link's target is a regular file, so the refusal can only come from the link
            // itself.
            testing::write_file(root / "Staging/elsewhere.json", "{}");
            fs::create_symlink(root / "Staging/elsewhere.json", folder / "recovery.json");
        }
        EXPECT_EQ(recover(), each.outcome);
        // No refusal may cost the user the folder.
        EXPECT_TRUE(fs::exists(folder));
        // Removing the folder deletes the link in it but does not follow it to the target.
        fs::remove_all(folder);
    }
}

}  // namespace
}  // namespace quenmarrow::recovery
