// Change plans in the database: the status machine as a table, the times it
// keeps, a race of two claims, the cancel with its provisional-skill cleanup,
// and stored operation lists that fail to read.
#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <thread>

#include "common/uuid.h"
#include "database/library_database.h"
#include "json/json.h"
#include "support/database_fixture.h"

namespace quenmarrow::database {
namespace {

using models::ChangePlanStatus;
using testing::LibraryRoot;
using testing::query_rows;

// Takes stored change plans through their states and checks both the returned result and the row
// left behind. A claim moves a plan from prepared to confirmed, a finish moves it from confirmed
// to completed or failed, and a cancel accepts only a prepared plan; mark_plan sets a status
// without asking for a particular one before it. Tests reach a starting state through plan_in(),
// which writes the status by SQL, and read back with get_plan() or row(). This helper supplies the
// operation most plans hold, of which only the skill and the hash matter to the tests.
models::PlanOperation external_change(std::string skill, std::string hash) {
    return models::CommitExternalChange{.review_id = "review",
                                        .skill_id = std::move(skill),
                                        .content_hash = std::move(hash),
                                        .staged_content = "/staging/x",
                                        .file_count = 2,
                                        .total_bytes = 10};
}

class ChangePlans : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = LibraryDatabase::open(root.path());
        // A failed ASSERT in SetUp keeps the test body from running, so no test uses db while it
        // is empty.
        ASSERT_TRUE(opened) << opened.error().message();
        db.emplace(std::move(opened).value());
    }
    // The plan is created as prepared and its status then overwritten, bypassing the checks under
    // test. The time columns are not touched, so a "confirmed" plan from here has no confirmation
    // time.
    std::string plan_in(const std::string& status) {
        auto plan = db->create_plan("placement", {external_change("s", "h")}, "2025-01-01T00:00:00+00:00").value();
        EXPECT_TRUE(db->connection().execute("UPDATE change_plans SET status = ?2 WHERE id = ?1", plan.id, status));
        return plan.id;
    }
    // A missing time is shown as "-", so a claimed plan reads "confirmed|T1|-".
    std::vector<std::string> row(const std::string& id) {
        return query_rows(root.database_path(),
                          "SELECT status, ifnull(confirmed_at, '-'), ifnull(completed_at, '-') FROM change_plans "
                          "WHERE id = '" + id + "'");
    }
    // Declared before db because members are destroyed in reverse order: the database handle goes
    // first, then the root it was opened in.
    LibraryRoot root;
    std::optional<LibraryDatabase> db;
};

TEST_F(ChangePlans, CreateRestatesPinOutcomesAndReadsBack) {
    models::ConfirmReviewedUpdate update;
    update.skill_id = "s";
    update.candidate_hash = "h";
    // The request asks for a pin, yet the created plan states the outcome as unchanged, as checked
    // below. The plan returned is therefore the stored form and not an echo of the input.
    update.pin_outcome = models::PinOutcomePin{"rev", 4};
    auto plan = db->create_plan("update", {external_change("s", "h"), update}, "2025-01-01T00:00:00+00:00").value();

    EXPECT_TRUE(common::is_uuid_text(plan.id));
    EXPECT_EQ(plan.status, ChangePlanStatus::Prepared);
    const auto& stated = std::get<models::ConfirmReviewedUpdate>(plan.operations[1]);
    EXPECT_EQ(stated.pin_outcome, std::optional<models::PinOutcome>(models::PinOutcomeUnchanged{}));
    EXPECT_EQ(db->get_plan(plan.id).value(), plan);
    // An unknown id is a successful read with no plan in it, not an error.
    EXPECT_EQ(db->get_plan("missing").value(), std::nullopt);

    auto empty = db->create_plan("empty", {}, "t").value();
    EXPECT_TRUE(empty.operations.empty());
    // An empty list is stored as a JSON array, which the reader needs: any other JSON type there
    // makes the read fail.
    EXPECT_EQ(query_rows(root.database_path(), "SELECT operations_json FROM change_plans WHERE id = '" + empty.id + "'"),
              std::vector<std::string>{"[]"});
}

TEST_F(ChangePlans, StatusMachine) {
    using Op = std::function<Result<void>(LibraryDatabase&, const std::string&)>;
    const Op claim = [](LibraryDatabase& d, const std::string& id) { return d.claim_prepared_plan(id, "T"); };
    // The status is captured by value because the returned function runs later, when this
    // parameter is gone.
    auto finish = [](ChangePlanStatus status) -> Op {
        return [status](LibraryDatabase& d, const std::string& id) { return d.finish_claimed_plan(id, status, "T"); };
    };
    const Op cancel = [](LibraryDatabase& d, const std::string& id) {
        return d.cancel_plan_with_import_cleanup(id, "T", {});
    };
    auto mark = [](ChangePlanStatus status) -> Op {
        return [status](LibraryDatabase& d, const std::string& id) { return d.mark_plan(id, status, "T"); };
    };
    const std::string handled = "Change plan has already been handled";
    const std::string lost = "Change plan claim was lost before completion";
    const std::string not_prepared = "Only a prepared change plan can be cancelled";
    // Each row gives a starting status, an operation, the expected error (empty for success) and
    // the status afterwards. Claiming or cancelling a plan that does not exist gives the same
    // error as one in the wrong state, while marking it succeeds and creates nothing. Finishing
    // with Cancelled is refused even from confirmed, with an error of its own.
    struct Case {
        const char* from;  // "" for a plan that does not exist
        const char* what;
        Op op;
        std::string error;
        const char* to;
    } cases[] = {
        {"prepared", "claim", claim, "", "confirmed"},
        {"confirmed", "claim", claim, handled, "confirmed"},
        {"completed", "claim", claim, handled, "completed"},
        {"failed", "claim", claim, handled, "failed"},
        {"cancelled", "claim", claim, handled, "cancelled"},
        {"", "claim", claim, handled, ""},
        {"confirmed", "finish completed", finish(ChangePlanStatus::Completed), "", "completed"},
        {"confirmed", "finish failed", finish(ChangePlanStatus::Failed), "", "failed"},
        {"prepared", "finish completed", finish(ChangePlanStatus::Completed), lost, "prepared"},
        {"completed", "finish failed", finish(ChangePlanStatus::Failed), lost, "completed"},
        {"confirmed", "finish cancelled", finish(ChangePlanStatus::Cancelled), "Invalid claimed change plan status",
         "confirmed"},
        {"prepared", "cancel", cancel, "", "cancelled"},
        {"confirmed", "cancel", cancel, not_prepared, "confirmed"},
        {"completed", "cancel", cancel, not_prepared, "completed"},
        {"", "cancel", cancel, not_prepared, ""},
        {"prepared", "mark failed", mark(ChangePlanStatus::Failed), "", "failed"},
        {"completed", "mark failed", mark(ChangePlanStatus::Failed), "", "failed"},
        {"", "mark completed", mark(ChangePlanStatus::Completed), "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " / " + c.what);
        // An empty starting status selects an id that has no row, and the lookup below then yields
        // an empty status.
        std::string id = *c.from ? plan_in(c.from) : "no-such-plan";
        auto result = c.op(*db, id);
        // Success is turned into an empty text, so one comparison covers both the outcome and the
        // message.
        EXPECT_EQ(result ? std::string() : result.error().message(), c.error);
        auto stored = db->get_plan(id).value();
        EXPECT_EQ(stored ? json::to_value(stored->status).get<std::string>() : std::string(), c.to);
    }
}

TEST_F(ChangePlans, TimesAreSetOnceOrWhenFinished) {
    std::string id = plan_in("prepared");
    ASSERT_TRUE(db->claim_prepared_plan(id, "T1"));
    // A claim of a plan put back to prepared keeps the first confirmation time.
    ASSERT_TRUE(db->connection().execute("UPDATE change_plans SET status = 'prepared' WHERE id = ?1", id));
    ASSERT_TRUE(db->claim_prepared_plan(id, "T2"));
    EXPECT_EQ(row(id), std::vector<std::string>{"confirmed|T1|-"});
    // The claim time T1 stays and only the completion time is filled in.
    ASSERT_TRUE(db->mark_plan(id, ChangePlanStatus::Completed, "T3"));
    EXPECT_EQ(row(id), std::vector<std::string>{"completed|T1|T3"});

    std::string other = plan_in("prepared");
    // This plan was never claimed, so marking it fills both times with T4.
    ASSERT_TRUE(db->mark_plan(other, ChangePlanStatus::Failed, "T4"));
    EXPECT_EQ(row(other), std::vector<std::string>{"failed|T4|T4"});
}

TEST_F(ChangePlans, ReplaceOperationsOnlyWhilePrepared) {
    std::string prepared = plan_in("prepared");
    std::string confirmed = plan_in("confirmed");
    // The hash is "h2" where plan_in() stores "h", so a replaced list can be told from an
    // untouched one.
    const std::vector<models::PlanOperation> next{external_change("s", "h2")};
    EXPECT_TRUE(db->replace_prepared_plan_operations(prepared, next).value());
    // A plan that is not prepared, or not there, gives a successful result holding false. Callers
    // have to look at the value as well as at the error.
    EXPECT_FALSE(db->replace_prepared_plan_operations(confirmed, next).value());
    EXPECT_FALSE(db->replace_prepared_plan_operations("missing", next).value());
    EXPECT_EQ(db->get_plan(prepared).value()->operations, next);
    EXPECT_NE(db->get_plan(confirmed).value()->operations, next);
}

TEST_F(ChangePlans, TwoThreadsClaimingOnePlanGiveExactlyOneSuccess) {
    for (int round = 0; round < 10; ++round) {
        // Every round needs a new plan, since a claimed one can't be claimed again.
        std::string id = plan_in("prepared");
        std::latch start(2);
        std::string errors[2];
        bool won[2] = {false, false};
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i) {
            // The index is copied because the loop changes it while the threads run. The rest is
            // shared by reference, which works since both threads are joined before the round
            // ends, and each writes only its own slot.
            threads.emplace_back([&, i] {
                // Each thread opens its own handle, so the claims meet in the database and not in
                // one shared object.
                auto handle = LibraryDatabase::open(root.path());
                if (!handle) {
                    errors[i] = handle.error().message();
                    return;
                }
                start.arrive_and_wait();
                auto claimed = handle->claim_prepared_plan(id, "T" + std::to_string(i));
                won[i] = claimed.has_value();
                if (!claimed) errors[i] = claimed.error().message();
            });
        }
        for (auto& thread : threads) thread.join();
        EXPECT_NE(won[0], won[1]);
        // The winner leaves its text empty, so the two joined together are the loser's message,
        // whichever thread lost.
        EXPECT_EQ(errors[0] + errors[1], "Change plan has already been handled");
    }
}

TEST_F(ChangePlans, CancelRemovesOnlyProvisionalSkillsThatGainedNothing) {
    // Each skill but 'bare' has one thing that must save it: 'revised' a revision, 'placed' a
    // placement, 'current' a current hash. 'bare' has only a review item, which does not count.
    ASSERT_TRUE(db->connection().execute_batch(R"sql(
        INSERT INTO skills (id, title, current_revision_hash, created_at, updated_at) VALUES
          ('bare', 'B', NULL, 't', 't'), ('revised', 'R', NULL, 't', 't'),
          ('placed', 'P', NULL, 't', 't'), ('current', 'C', 'h', 't', 't');
        INSERT INTO skill_revisions (content_hash, skill_id, manifest_json, created_at) VALUES ('h', 'revised', '{}', 't');
        INSERT INTO placements (id, skill_id, agent_id, scope, path, mode, created_at, updated_at)
          VALUES ('p', 'placed', 'claude', 'global', '/x', 'managed_copy', 't', 't');
        INSERT INTO review_items VALUES ('r', 'external_change', 'bare', NULL, '{}', 'open', 't', NULL);
    )sql"));
    // 'unknown' has no row and must be passed over without an error.
    const std::vector<std::string> provisional{"bare", "revised", "placed", "current", "unknown"};

    std::string confirmed = plan_in("confirmed");
    // A refused cancel must not clean up either: all four skills are still there although the same
    // list was passed.
    EXPECT_FALSE(db->cancel_plan_with_import_cleanup(confirmed, "T", provisional));
    EXPECT_EQ(query_rows(root.database_path(), "SELECT count(*) FROM skills"), std::vector<std::string>{"4"});

    std::string prepared = plan_in("prepared");
    ASSERT_TRUE(db->cancel_plan_with_import_cleanup(prepared, "T", provisional));
    EXPECT_EQ(query_rows(root.database_path(), "SELECT id FROM skills ORDER BY id"),
              (std::vector<std::string>{"current", "placed", "revised"}));
    // The review item of 'bare' goes together with its skill.
    EXPECT_EQ(query_rows(root.database_path(), "SELECT count(*) FROM review_items"), std::vector<std::string>{"0"});
    // Cancelling fills the completion time and leaves the confirmation time empty.
    EXPECT_EQ(row(prepared), std::vector<std::string>{"cancelled|-|T"});
}

TEST_F(ChangePlans, UnreadableStoredPlansFailWithAConversionError) {
    // The plan is confirmed so that the listing further down reads the same row as get_plan().
    std::string id = plan_in("confirmed");
    // The first text is well-formed JSON with an unknown operation type; column 24 is the closing
    // quote of "launch_rocket". The second is valid JSON too, but an object where a list is
    // needed.
    const std::pair<const char*, const char*> cases[] = {
        {R"([{"type":"launch_rocket"}])",
         "Conversion error from type Text at index: 3, unknown variant `launch_rocket`, expected one of "
         "`commit_import`, `place_skill`, `refresh_placement`, `commit_external_change`, `restore_revision`, "
         "`confirm_reviewed_update` at line 1 column 24"},
        {"{}", "Conversion error from type Text at index: 3, invalid type: map, expected a sequence at line 1 column 2"},
    };
    for (const auto& [stored, message] : cases) {
        SCOPED_TRACE(stored);
        ASSERT_TRUE(db->connection().execute("UPDATE change_plans SET operations_json = ?2 WHERE id = ?1", id, stored));
        auto plan = db->get_plan(id);
        ASSERT_FALSE(plan);
        EXPECT_EQ(plan.error().message(), message);
        // One unreadable row fails the whole listing with the same message; it is not silently
        // left out.
        auto confirmed = db->confirmed_plans();
        ASSERT_FALSE(confirmed);
        EXPECT_EQ(confirmed.error().message(), message);
    }
}

TEST_F(ChangePlans, ConfirmedPlansListsOnlyConfirmedOnes) {
    std::string a = plan_in("confirmed");
    plan_in("prepared");
    plan_in("completed");
    std::string b = plan_in("confirmed");
    auto plans = db->confirmed_plans().value();
    std::vector<std::string> ids;
    for (const auto& plan : plans) ids.push_back(plan.id);
    // The ids are generated, so which of the two sorts first is not known in advance. Both sides
    // are sorted, and the test says nothing about the order of the listing.
    std::sort(ids.begin(), ids.end());
    std::vector<std::string> expected{a, b};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids, expected);
}

}  // namespace
}  // namespace quenmarrow::database
