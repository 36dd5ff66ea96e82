/*
 * Checks which failed or interrupted plans open an "update_failed" review and what that review
 * says. The fixture installs one skill with two copies, builds plans by hand and reads back only
 * reviews of that kind. The tests cover the wording and per-copy states, the plans that are passed
 * over, errors that need no further review, and the fallback to stderr when the review cannot be
 * stored.
 */
#include "reviews/failure_reviews.h"

#include <gtest/gtest.h>

#include "database/skills.h"
#include "review_fixture.h"

namespace quenmarrow::reviews {
namespace {

class FailureReviews : public ReviewFixture {
protected:
    std::string hash;
    fs::path first;
    fs::path second;
    void SetUp() override {
        ReviewFixture::SetUp();
        hash = revision({{"SKILL.md", "x"}});
        skill("pdf", hash, "PDF Tools");
        first = placement("p-1", "pdf", std::nullopt);
        second = placement("p-2", "pdf", std::nullopt, "pdf-tools");
    }
    // Plans share one id; the tests vary only the kind and the operations, which are what the
    // reporting is tested on here.
    models::ChangePlan plan(std::string kind, std::vector<models::PlanOperation> operations) {
        models::ChangePlan made;
        made.id = "plan-1";
        made.kind = std::move(kind);
        made.operations = std::move(operations);
        return made;
    }
    // Filters out reviews of other kinds, so a count of 0 or 1 speaks for failure reviews alone.
    // The items are moved out of a local list, which is why the loop takes them by mutable
    // reference.
    std::vector<models::ReviewItem> failed() {
        std::vector<models::ReviewItem> found;
        auto all = db().list_reviews().value();
        for (auto& review : all)
            if (review.kind == "update_failed") found.push_back(std::move(review));
        return found;
    }
};

TEST_F(FailureReviews, OneReviewPerSkillWithItsCopies) {
    // The title as the library lists it.
    auto listed = db();
    const auto title = database::skill_detail(listed, "pdf").value()->skill.title;
    const std::string put_back =
        "Quenmarrow put the skill and its copies back as they were; nothing was changed.";
    const std::string kept =
        "Quenmarrow put back what it could; anything that changed meanwhile was left as it is and its "
        "earlier state "
        "was kept aside.";
    // The rollback pair holds the paths left as they were and whether putting back finished. When
    // it finished, a listed path gets "kept_concurrent_change" and the rest "restored". When it
    // did not, everything is "recovery_pending", even the path listed in the third case. The plan
    // kinds "restore" and "rollback" are both worded as a restore.
    struct Case {
        const char* label;
        std::string kind;
        std::string reason;
        plans::RollbackResult rollback;
        std::string summary;
        std::vector<std::string> states;  // library copy, then each copy
    } cases[] = {
        {"interrupted update",
         "cloud_update",
         "interrupted",
         {{}, true},
         "The update of " + title + " was interrupted. " + put_back,
         {"restored", "restored", "restored"}},
        {"kept copy",
         "restore",
         "failed",
         {{first.native()}, true},
         "The restore of " + title + " did not finish. " + kept,
         {"restored", "kept_concurrent_change", "restored"}},
        {"incomplete",
         "import",
         "rollback_incomplete",
         {{first.native()}, false},
         "The import of " + title +
             " did not finish, and putting it back did not finish either. Quenmarrow "
             "finishes "
             "restoring the skill and its copies the next time it starts; until then they may be partly "
             "changed.",
         {"recovery_pending", "recovery_pending", "recovery_pending"}},
        {"interrupted, incomplete",
         "rollback",
         "interrupted",
         {{}, false},
         "The restore of " + title + " was interrupted. " + put_back,
         {"recovery_pending", "recovery_pending", "recovery_pending"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto database = db();
        // Two operations name the same skill and must still give one review. The third names a
        // skill that was never set up, and it must neither fail the call nor add a review. Reviews
        // are not cleared between cases, so from the second case on the details checked below must
        // come from a refreshed review.
        ASSERT_TRUE(open_update_failed_reviews(
            root, database,
            plan(c.kind, {restore_of("pdf", hash), restore_of("pdf", hash), restore_of("gone", hash)}),
            c.reason, "the message", c.rollback));
        auto reviews = failed();
        ASSERT_EQ(reviews.size(), 1u);  // a second report refreshes the first
        auto details = reviews[0].details;
        SCOPED_TRACE(details.dump());
        EXPECT_EQ(details["summary"], c.summary);
        EXPECT_EQ(details["reason"], c.reason);
        EXPECT_EQ(details["planKind"], c.kind);
        EXPECT_EQ(details["message"], "the message");
        EXPECT_EQ(details["copies"], (json::Value{first.native(), second.native()}));
        EXPECT_EQ(details["workingState"], c.states[0]);
        // The copy states keep the order of the copies list, p-1 before p-2, and the library copy
        // is reported apart as workingState.
        EXPECT_EQ(details["copyStates"], (json::Value{{{"path", first.native()}, {"state", c.states[1]}},
                                                      {{"path", second.native()}, {"state", c.states[2]}}}));
    }
}

// Both calls succeed without opening anything. The first is passed over for its plan kind, the
// second for its operation: an import is reported when it restores a skill, as the test above
// shows, but not when it only commits one.
TEST_F(FailureReviews, KindsAndOperationsThatAreNotReported) {
    auto database = db();
    ASSERT_TRUE(open_update_failed_reviews(
        root, database, plan("placement_migration", {restore_of("pdf", hash)}), "failed", "m", {{}, true}));
    ASSERT_TRUE(open_update_failed_reviews(root, database, plan("import", {commit_of("pdf", hash)}), "failed",
                                           "m", {{}, true}));
    EXPECT_TRUE(failed().empty());
}

// Certain errors already send the user to review the change again, so a failure review would only
// repeat them. That holds only after a complete rollback: the same messages with an unfinished one
// do open a review. The capitals in the first case show that the text is matched without regard to
// case.
TEST_F(FailureReviews, FailedChangesExplainedElsewhere) {
    const std::string copy_changed =
        "A copy of this skill was changed on this computer while it was being updated. It was left as it is and "
        "waits in "
        "Review.";
    struct Case {
        std::string error;
        bool rolled_back;
        bool opened;
    } cases[] = {
        {"This skill or its copies changed after YOU REVIEWED the update. Review it again.", true, false},
        {std::string(service::kLibraryCopyChanged), true, false},
        {copy_changed, true, false},
        {"This skill or its copies changed after you reviewed the update. Review it again.", false, true},
        {copy_changed, false, true},
        {"Disk full", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // Without this, a review opened by one case would still be there for the next and spoil
        // its count.
        sql("DELETE FROM review_items;");
        auto database = db();
        report_failed_change(root, database, plan("cloud_update", {restore_of("pdf", hash)}),
                             CoreError(c.error), {{}, c.rolled_back});
        auto reviews = failed();
        ASSERT_EQ(reviews.size(), c.opened ? 1u : 0u);
        if (c.opened) {
            // The reason follows from the rollback flag, not from the error text: a finished
            // rollback gives "failed", an unfinished one "rollback_incomplete".
            EXPECT_EQ(reviews[0].details["reason"], c.rolled_back ? "failed" : "rollback_incomplete");
        }
    }

    // With the table gone no review can be stored. Both reporters must then print the problem to
    // stderr, as the failed update would otherwise go unnoticed. This comes last because the cases
    // above need the table.
    sql("DROP TABLE review_items;");
    ::testing::internal::CaptureStderr();
    auto broken = db();
    report_failed_change(root, broken, plan("cloud_update", {restore_of("pdf", hash)}),
                         CoreError("Disk full"), {{}, true});
    report_interrupted_change(root, broken, plan("cloud_update", {restore_of("pdf", hash)}), {{}, true});
    // Ends the capture and returns what both calls printed, so each message is searched for in the
    // same text.
    const auto printed = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("Quenmarrow could not report a failed update: "), std::string::npos) << printed;
    EXPECT_NE(printed.find("Quenmarrow could not report an interrupted update: "), std::string::npos)
        << printed;
}

// A service on a fresh settings file has no library chosen. The call must answer with that
// message, although the hash names no stored revision and the folder holds no skill.
TEST(ServiceNaming, NeedsALibrary) {
    testing::TempDir dir;
    auto service = service::QuenmarrowService::create(
        dir / "settings.json", std::make_shared<service::FolderAccessManager>(
                                   false, std::make_shared<platform::bookmarks::RecordBookmarkProvider>()));
    EXPECT_EQ(service::outcome(service->naming_shown(std::string(64, 'a'), dir.path())),
              "Choose a Quenmarrow Library first");
}

}  // namespace
}  // namespace quenmarrow::reviews
