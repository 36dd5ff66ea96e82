// Keeping the installed revision against a renaming update, unpinning, the
// rollback of a downloaded skill and the dismissal of reviews that need no
// decision, over the downloaded skill of the decision fixture.
#include <gtest/gtest.h>

#include "database/cloud_links.h"
#include "database/skills.h"
#include "decision_fixture.h"
#include "json/json.h"
#include "recovery/refuse_backup.h"
#include "recovery/refused_paths.h"

namespace quenmarrow::reviews {
namespace {

using service::outcome;

const std::string kUpdateChanged =
    "This skill or its copies changed after you reviewed the update. Review it again.";

class PinsAndDismissal : public DecisionFixture {
protected:
    // Empty both when the skill has no link and when its link has no pin, so the tests cannot tell
    // these cases apart through it.
    std::optional<std::string> pin() {
        auto database = db();
        const auto links = database::local_cloud_links(database).value();
        for (const auto& link : links)
            if (link.skill_id == "pdf") return link.pinned_revision_id;
        return std::nullopt;
    }
    // An update review of the present state, as the cloud code opens it for a renaming revision.
    std::string update_review(const std::string& reason = "naming", bool chosen = false) {
        auto database = db();
        // Taken from the service, so that the review agrees with the present state until a test
        // changes a row or a file.
        const auto state = service->local_update_state(root, database, "pdf").value();
        json::Value details{
            {"reason", reason},
            {"chosenRevision", chosen},
            {"skillId", "pdf"},
            {"organizationId", "o"},
            {"cloudSkillId", "c"},
            {"slug", "pdf"},
            {"candidate", {{"contentHash", std::string(64, 'f')}, {"revisionId", "rev-3"}, {"version", 3}}},
            {"declaredName", {{"candidate", "pdf-tools"}, {"installed", "pdf"}}},
            {"diff", {{"addedCount", 1}}},
            {"installedVersion", 2},
            {"installedHash", state.installed_hash},
            {"localHash", state.local_hash},
            {"destinations", json::to_value(state.destinations)},
            {"pinnedRevisionId", nullptr},
            {"installedRevisionId", state.installed_revision_id.value_or("")},
            {"installedRevisionVersion", 2}};
        // Opening the same kind for the same skill again updates the review that is already open.
        // The tests use this to swap details while the id stays valid.
        EXPECT_TRUE(database.open_review("update_review", std::string("pdf"), std::nullopt, details, "t"));
        return review_of("update_review", std::nullopt);
    }
    // Without a token the stored one is used, like a user who has seen the latest details.
    // value_or evaluates its argument in any case, so token_of also runs for ids that do not
    // exist.
    std::string keep(const std::string& id, const std::optional<std::string>& token = std::nullopt) {
        return outcome(service->keep_installed_revision(id, token.value_or(token_of(id))));
    }
};

TEST_F(PinsAndDismissal, KeepingTheInstalledRevisionPinsIt) {
    const auto id = update_review();
    EXPECT_EQ(keep(id), "ok");
    EXPECT_EQ(pin(), "rev-2");
    // Success closes the review as well as setting the pin.
    EXPECT_FALSE(review(id));

    // An install row without a version is compared without it.
    sql("UPDATE cloud_links SET pinned_revision_id = NULL;"
        "UPDATE cloud_revision_installs SET cloud_revision_version = NULL");
    // The pin was cleared above because the helper records a null pin, and a leftover rev-2 would
    // make the review stale.
    const auto unversioned = update_review();
    auto details = details_of(unversioned);
    // Version 7 differs from the 2 the helper wrote, but the install row has no version to compare
    // with, so the review still holds.
    details["installedVersion"] = 7;
    ASSERT_TRUE(db().open_review("update_review", std::string("pdf"), std::nullopt, details, "t"));
    EXPECT_EQ(keep(unversioned), "ok");
    EXPECT_EQ(pin(), "rev-2");
}

TEST_F(PinsAndDismissal, KeepingTheInstalledRevisionRefuses) {
    // The form of the identifier is checked before any lookup, so this differs from the unknown id
    // that follows.
    EXPECT_EQ(keep("a.b", std::string("t")), "Invalid identifier");
    EXPECT_EQ(keep("missing", std::string("t")), "Review item not found");
    // Only reviews opened for a naming change can be answered this way; one with another reason is
    // reported as not found.
    const auto content = update_review("content");
    EXPECT_EQ(keep(content), "Review item not found");

    const auto id = update_review();
    // The row is altered in place and put back afterwards, so that the same review reaches the
    // next check.
    sql("UPDATE review_items SET skill_id = NULL WHERE id = '" + id + "'");
    EXPECT_EQ(keep(id), "Review item has no skill");
    sql("UPDATE review_items SET skill_id = 'pdf' WHERE id = '" + id + "'");

    sql("UPDATE skills SET current_revision_hash = NULL");
    EXPECT_EQ(keep(id), "This skill has no installed revision");
    // Without the current hash restored, the check for an installed revision would hide the one
    // tested next.
    sql("UPDATE skills SET current_revision_hash = '" + new_hash + "'");

    // The state still holds without any install row: nothing to pin to.
    sql("DELETE FROM cloud_revision_installs");
    auto details = details_of(id);
    // With the install rows gone the present state has no revision id. The review must say so too,
    // or it would be refused as stale before the missing cloud revision is noticed.
    details["installedRevisionId"] = nullptr;
    ASSERT_TRUE(db().open_review("update_review", std::string("pdf"), std::nullopt, details, "t"));
    EXPECT_EQ(keep(id), "The installed revision is not a cloud revision");
    // A refusal changes nothing: the review stays open and no pin is set.
    EXPECT_TRUE(review(id));
    EXPECT_EQ(pin(), std::nullopt);
}

TEST_F(PinsAndDismissal, AStaleNamingReviewIsRefreshedAndARetrySucceeds) {
    const auto id = update_review();
    const auto first = token_of(id);
    EXPECT_EQ(keep(id, std::string("old")), kUpdateChanged);
    // The state itself still matches, so a wrong token alone does not refresh the review.
    EXPECT_EQ(token_of(id), first);

    // The pin changed since the review: the state keys are brought up to date under a new token.
    sql("UPDATE cloud_links SET pinned_revision_id = 'rev-1'");
    // The token is right this time, but the review recorded no pin and the link now has rev-1.
    EXPECT_EQ(keep(id, first), kUpdateChanged);
    const auto details = details_of(id);
    EXPECT_EQ(details["pinnedRevisionId"], "rev-1");
    EXPECT_EQ(details["installedHash"], new_hash);
    EXPECT_EQ(details["installedRevisionId"], "rev-2");
    EXPECT_EQ(details["installedVersion"], 2);
    EXPECT_EQ(details["declaredName"], (json::Value{{"candidate", "pdf-tools"}, {"installed", "pdf"}}));
    // The refresh clears the diff instead of computing a new one, while the name change is kept.
    EXPECT_TRUE(details["diff"].is_null());
    EXPECT_NE(token_of(id), first);
    // The refresh replaced the token, so the one read at the start is refused from now on.
    EXPECT_EQ(keep(id, first), kUpdateChanged);
    EXPECT_EQ(keep(id), "ok");
    // The pin moves from rev-1 to the installed revision.
    EXPECT_EQ(pin(), "rev-2");
}

TEST_F(PinsAndDismissal, UnpinningClearsThePinAndTheOfferedUpdates) {
    EXPECT_EQ(outcome(service->unpin_cloud_revision("a.b")), "Invalid identifier");
    sql("INSERT INTO skills (id, title, created_at, updated_at) VALUES ('plain', 'P', 't', 't');");
    // The skill exists but has no cloud link, which makes it a local one.
    EXPECT_EQ(outcome(service->unpin_cloud_revision("plain")), "Only downloaded skills can be unpinned");

    sql("UPDATE cloud_links SET pinned_revision_id = 'rev-2'");
    const auto chosen = update_review("content", true);
    auto state = service->unpin_cloud_revision("pdf");
    ASSERT_TRUE(state) << state.error().message();
    // The call returns the whole application state, already including the change.
    EXPECT_EQ(*state, service->app_state().value());
    EXPECT_EQ(pin(), std::nullopt);
    // The user picked this revision deliberately, so unpinning must not withdraw it.
    EXPECT_TRUE(review(chosen));

    // The same kind of review with the flag off is merely an offer, and unpinning closes it.
    const auto offered = update_review("content", false);
    // The pin is already empty here, and the call still succeeds and cleans up.
    ASSERT_TRUE(service->unpin_cloud_revision("pdf"));
    EXPECT_FALSE(review(offered));
}

TEST_F(PinsAndDismissal, RollingBackToTheEarlierCloudRevision) {
    auto plan = service->prepare_rollback("pdf");
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->kind, "rollback");
    // The restore is the second operation of the plan. std::get throws if another type stands
    // there, so a change of order fails the test.
    const auto& restore = std::get<models::RestoreRevision>(plan->operations.at(1));
    EXPECT_EQ(restore.content_hash, old_hash);
    ASSERT_TRUE(restore.cloud);
    EXPECT_EQ(restore.cloud->cloud_revision_id, "rev-1");
    EXPECT_EQ(restore.cloud->cloud_revision_version, 1);
    // Leaves no prepared plan behind, so that the counts below concern the failed attempts alone.
    ASSERT_TRUE(service->cancel_plan(plan->id));

    // An earlier revision that is the current one restores nothing from the cloud.
    sql("UPDATE cloud_links SET previous_revision_hash = '" + new_hash + "'");
    EXPECT_EQ(outcome(service->prepare_rollback("pdf")),
              "The earlier revision is no longer known to the cloud library");
    EXPECT_EQ(plans_with_status("prepared"), 0u);
    // One is the plan cancelled above. The other was created by the refused rollback and cancelled
    // again, so a refusal leaves no plan waiting for confirmation.
    EXPECT_EQ(plans_with_status("cancelled"), 2u);
    sql("UPDATE cloud_links SET previous_revision_hash = '" + old_hash + "'");

    testing::write_file(library_copy("pdf") / "notes.md", "library edit\n");
    EXPECT_EQ(outcome(service->prepare_rollback("pdf")), std::string(service::kLibraryCopyChanged));
    // The refusal also opens a review, giving the user a place to decide about the edit.
    EXPECT_FALSE(review_of("local_changes", std::nullopt).empty());
    EXPECT_EQ(plans_with_status("prepared"), 0u);
}

TEST_F(PinsAndDismissal, RollingBackNeedsALinkAnEarlierRevisionAndNoUnfinishedUpdate) {
    EXPECT_EQ(outcome(service->prepare_rollback("a.b")), "Invalid identifier");
    sql("INSERT INTO skills (id, title, created_at, updated_at) VALUES ('plain', 'P', 't', 't');");
    EXPECT_EQ(outcome(service->prepare_rollback("plain")), "Only downloaded skills can be rolled back");

    // Both the id and the hash of the earlier revision are required; each is removed in turn.
    sql("UPDATE cloud_links SET previous_revision_id = NULL");
    EXPECT_EQ(outcome(service->prepare_rollback("pdf")), "There is no earlier revision to restore");
    sql("UPDATE cloud_links SET previous_revision_id = 'rev-1', previous_revision_hash = NULL");
    EXPECT_EQ(outcome(service->prepare_rollback("pdf")), "There is no earlier revision to restore");
    // The earlier hash is put back to pass the previous check. The downloaded hash is now the old
    // one while the skill is at the new one, and this difference means an unfinished update.
    sql("UPDATE cloud_links SET previous_revision_hash = '" + old_hash + "', downloaded_hash = '" + old_hash +
        "'");
    EXPECT_EQ(outcome(service->prepare_rollback("pdf")),
              "Finish or review the current update before restoring an earlier revision");

    // Neither hash recorded passes on to the restore's own checks.
    sql("UPDATE cloud_links SET downloaded_hash = NULL; UPDATE skills SET current_revision_hash = NULL");
    // Two absent hashes count as equal, so the check for an unfinished update lets them through
    // and the restore reports the problem.
    EXPECT_EQ(outcome(service->prepare_rollback("pdf")), "Skill has no current revision");
}

TEST_F(PinsAndDismissal, ContainmentAndFailureReviewsAreDismissed) {
    auto database = db();
    ASSERT_TRUE(database.open_review("update_failed", std::string("pdf"), std::nullopt,
                                     json::Value{{"reason", "apply_failed"}}, "t"));
    const auto leftover = root / "Staging/left-behind";
    recovery::report_leftover_once(root, leftover);
    for (const std::string key : {"kept:/k", "refused:/r"})
        ASSERT_TRUE(database.open_keyed_review("rollback_conflict", std::nullopt, key,
                                               json::Value{{"key", key}}, "t"));
    // A copy of the list, so dismissing reviews in the loop does not disturb it. The four are one
    // failure, one leftover and two keyed conflicts, which share a kind but stay separate through
    // their keys.
    const auto open = database.list_reviews().value();
    ASSERT_EQ(open.size(), 4u);
    for (const auto& each : open) EXPECT_EQ(outcome(service->dismiss_review(each.id)), "ok") << each.kind;
    EXPECT_TRUE(database.list_reviews().value().empty());

    recovery::report_leftover_once(root, leftover);
    // Reporting the same leftover again after its dismissal must not bring the review back.
    EXPECT_TRUE(database.list_reviews().value().empty());
    // A dismissed review is treated like one that never existed.
    EXPECT_EQ(outcome(service->dismiss_review(open[0].id)), "Review item not found");
    EXPECT_EQ(outcome(service->dismiss_review("missing")), "Review item not found");
    EXPECT_EQ(outcome(service->dismiss_review("a.b")), "Invalid identifier");
}

TEST_F(PinsAndDismissal, ReviewsThatNeedADecisionStayOpen) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> kinds{
        {"update_review", std::nullopt},
        {"local_changes", std::string("p-1")},
        {"external_change", std::string("p-2")},
        {"metadata_required", std::nullopt}};
    auto database = db();
    for (const auto& [kind, placement] : kinds) {
        // Names the kind in a failure message, since all four go through the same assertions.
        SCOPED_TRACE(kind);
        ASSERT_TRUE(
            database.open_review(kind, std::string("pdf"), placement, json::Value{{"skillId", "pdf"}}, "t"));
        const auto id = review_of(kind, placement);
        EXPECT_EQ(outcome(service->dismiss_review(id)), "This review needs a decision");
        // The refusal must leave the review as it was, still waiting for its decision.
        EXPECT_TRUE(review(id));
    }
}

TEST_F(PinsAndDismissal, ABlockingBackupReviewKeepsEveryDismissalFromChanging) {
    auto database = db();
    // This kind can be dismissed on its own, so a refusal below has to come from the blocked
    // recovery.
    ASSERT_TRUE(database.open_review("update_failed", std::string("pdf"), std::nullopt,
                                     json::Value{{"reason", "apply_failed"}}, "t"));
    // A confirmed plan that started without a backup the recovery can trust.
    models::RestoreRevision restore;
    restore.skill_id = "pdf";
    restore.content_hash = new_hash;
    const auto plan = database.create_plan("restore", {restore}, service::now()).value();
    // The status matters: the recovery has to find a plan that was confirmed, with anchors saying
    // that one operation had started.
    ASSERT_TRUE(database.mark_plan(plan.id, models::ChangePlanStatus::Confirmed, service::now()));
    database::TransactionAnchors row;
    row.plan_id = plan.id;
    row.started_operations = 1;
    row.root_identity = "1:1";
    ASSERT_TRUE(database.put_transaction_anchors(row));
    models::SwapRecord record;
    record.destination = "/lib/A";
    ASSERT_TRUE(database.put_swap_record(plan.id, "r1", json::write_text(record), std::nullopt));

    const std::string blocked(recovery::kBackupRefusedSummary);
    const auto failure = review_of("update_failed", std::nullopt);
    // The recovery runs into the unfinished plan before the dismissal takes effect, so its message
    // is returned even for a review of another kind.
    EXPECT_EQ(outcome(service->dismiss_review(failure)), blocked);
    const auto backup = review_of("rollback_conflict", std::nullopt);  // what the refused recovery opened
    ASSERT_FALSE(backup.empty());
    // Joins the id and the full details of each open review, so that an added, removed or
    // rewritten review shows up in the comparison.
    const auto open_details = [&] {
        std::vector<std::string> rows;
        const auto open = db().list_reviews().value();
        for (const auto& each : open) rows.push_back(each.id + each.details.dump());
        return rows;
    };
    const auto blocking = open_details();
    // The blocking review cannot be dismissed either, although other reviews of its kind can,
    // because the plan behind it is still unresolved.
    EXPECT_EQ(outcome(service->dismiss_review(backup)), blocked);
    // The recovery was refused a second time, yet it neither added a review nor rewrote an
    // existing one.
    EXPECT_EQ(open_details(), blocking);
    EXPECT_TRUE(review(failure));
}

}  // namespace
}  // namespace quenmarrow::reviews
