// Update plans over the scripted service and real downloads from the fake
// cloud: the statuses callers act on, what is staged and diverted, and the
// updating marks, which no outcome leaves behind.
#include <gtest/gtest.h>

#include "cloud/sync/sync_fixture.h"
#include "cloud/sync/update_plans.h"

namespace quenmarrow::cloud::sync {
namespace {

using models::ChangePlanStatus;
using testing_support::SyncFixture;

// Turns pending updates into one change plan and checks both the plan's status and the traces it
// leaves. For each update the plan step may hold it, record content that is already there, or
// download it to a staging area, and a staged revision that renames its skill may then be moved to
// a review. What remains goes to prepare_cloud_update. The tests count bundle requests, service
// calls and areas on disk to tell which way an update went, and the plan helper checks after each
// call that no mark remains.
class UpdatePlan : public SyncFixture {
protected:
    Result<models::ChangePlan> plan(const std::vector<PendingUpdate>& updates,
                                    const std::optional<service::ForcedPlacement>& decision = std::nullopt) {
        // Note the order: the decision comes first here, while the helper takes it last so that
        // most tests can omit it.
        auto made = prepare_update_plan(decision, updates, loaded(), *bundle_http, service);
        EXPECT_TRUE(service.updating.empty()) << "a mark outlived the plan step";
        return made;
    }
    // The script looks names up by "installed-" plus the local id: renames("local-a") files a
    // change from local-a to renamed under installed-local-a.
    void renames(const std::string& local, std::optional<std::string> to = "renamed") {
        service.downloads.renames["installed-" + local] = models::DeclaredNameChange{local, std::move(to)};
    }
};

TEST_F(UpdatePlan, OneUpdateIsStagedWhileItsSkillIsMarked) {
    publish_linked({"a"});
    auto made = plan(pending());
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_EQ(made->kind, "cloud_update");
    EXPECT_EQ(made->status, ChangePlanStatus::Prepared);
    ASSERT_EQ(service.downloads.updates.size(), 1u);
    ASSERT_EQ(service.downloads.updates[0].size(), 1u);
    EXPECT_EQ(service.downloads.updates[0][0].manifest.content_hash, published["a"].hash);
    ASSERT_EQ(service.marks_at_stage.size(), 1u);
    // A snapshot from the moment of staging, since the marks are already gone when plan() returns.
    EXPECT_EQ(service.marks_at_stage[0], std::set<std::string>{"local-a"});
    // One reconcile call with zero choices, because nothing was already held.
    EXPECT_EQ(service.downloads.reconcile_choices, std::vector<int>{0});
    // Without a reviewed decision the preparation may not allow a hold; the decision test below
    // expects true.
    EXPECT_EQ(service.downloads.hold_allowed, std::vector<bool>{false});
}

TEST_F(UpdatePlan, NothingSelectedIsACompletedPlanWithoutARequest) {
    publish_linked({"a"});
    // The link to "a" exists, but an empty selection is not widened to the pending updates.
    auto made = plan({});
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_EQ(made->status, ChangePlanStatus::Completed);
    EXPECT_EQ(fake.bundle_requests(), 0u);
}

// Two updates go different ways in one plan. "a" is held before any download, and "b" is
// downloaded, found to rename its skill and moved to a review. The status is Held and not
// NeedsReview, though the review for "b" is still opened.
TEST_F(UpdatePlan, AHoldWinsOverADiversion) {
    publish_linked({"a", "b"});
    service.downloads.held = {"local-a"};
    renames("local-b");
    auto made = plan(pending());
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_EQ(made->status, ChangePlanStatus::Held);
    ASSERT_EQ(service.downloads.opened_reviews.size(), 1u);
    EXPECT_EQ(service.downloads.opened_reviews[0].reason, "naming");
    EXPECT_EQ(service.downloads.opened_reviews[0].skill_id, "local-b");
    EXPECT_EQ(areas_on_disk(), 0u);
    // The single request belongs to "b".
    EXPECT_EQ(fake.bundle_requests(), 1u);
}

TEST_F(UpdatePlan, ARenamingRevisionWaitsInANamingReview) {
    publish_linked({"a"});
    renames("local-a");
    auto made = plan(pending());
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_EQ(made->status, ChangePlanStatus::NeedsReview);
    ASSERT_EQ(service.downloads.opened_reviews.size(), 1u);
    const auto& review = service.downloads.opened_reviews[0];
    EXPECT_EQ(review.reason, "naming");
    EXPECT_FALSE(review.chosen_revision);
    EXPECT_EQ(review.candidate,
              (reviews::UpdateCandidate{published["a"].revision_id, published["a"].hash, 3}));
    EXPECT_EQ(review.organization_id, "org-a");
    EXPECT_EQ(review.cloud_skill_id, "a");
    EXPECT_EQ(review.slug, "a");
    // The preparation still runs after the only update has been diverted, but with an empty list.
    ASSERT_EQ(service.downloads.updates.size(), 1u);
    EXPECT_TRUE(service.downloads.updates[0].empty());
    EXPECT_EQ(areas_on_disk(), 0u);
}

TEST_F(UpdatePlan, AConsentedNameIsKeptAndAnotherIsDiverted) {
    publish_linked({"a"});
    renames("local-a");
    for (auto [to, status] : std::vector<std::pair<std::string, ChangePlanStatus>>{
             {"renamed", ChangePlanStatus::Prepared}, {"other", ChangePlanStatus::NeedsReview}}) {
        auto updates = pending();
        // Consent covers one exact change. The revision declares the name "renamed", so consent to
        // "renamed" keeps the update and consent to "other" sends it to a review.
        updates[0].consented_name = models::DeclaredNameChange{"local-a", to};
        auto made = plan(updates);
        ASSERT_TRUE(made) << made.error().message();
        EXPECT_EQ(made->status, status) << to;
    }
    EXPECT_EQ(areas_on_disk(), 1u);  // the kept one, now the scripted plan's
}

TEST_F(UpdatePlan, ContentAlreadyHeldIsRecordedNotDownloaded) {
    publish_linked({"a"});
    service.downloads.already_installed = {"a"};
    auto made = plan(pending());
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_EQ(made->status, ChangePlanStatus::Completed);
    EXPECT_EQ(fake.bundle_requests(), 0u);
    // The installed content is recorded through reconcile, which takes the place of a download.
    EXPECT_EQ(service.calls_of("reconcile"), 1u);
}

TEST_F(UpdatePlan, AMissingBundleEndsThePlanWithNothingStaged) {
    publish_linked({"a", "b", "c"});
    auto updates = pending();
    // Points the second update at a bundle the fake cloud does not have.
    updates[1].request.target.id = "00000000-0000-4000-8000-00000000dead";
    auto made = plan(updates);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message(), "Cloud skill download could not reach the service");
    // The area already staged for "a" is discarded along with the failed plan.
    EXPECT_EQ(areas_on_disk(), 0u);
    // Downloads stop at the first failure, so "c" is not requested.
    EXPECT_EQ(fake.count(testing::FakeCloud::bundle_path(updates[2].request.target.id)), 0u);
}

TEST_F(UpdatePlan, AFailingNamingStepDiscardsEveryArea) {
    publish_linked({"a", "b", "c"});
    renames("local-a");
    renames("local-b");
    // The review for the first renaming skill opens and the second fails. By then there are also
    // areas for skills that were not being diverted, and these must go too.
    service.downloads.fail_at["open_update_review"] = 2;
    auto made = plan(pending());
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message(), "scripted failure of open_update_review");
    EXPECT_EQ(areas_on_disk(), 0u);
    EXPECT_EQ(service.calls_of("prepare_cloud_update"), 0u);
}

TEST_F(UpdatePlan, AFailingOrThrowingPreparationDiscardsEveryArea) {
    publish_linked({"a", "b"});
    const struct {
        const char* name;
        std::function<void(testing_support::ScriptedSyncService&)> script;
        const char* text;
    } cases[] = {
        {"failing", [](auto& s) { s.downloads.failures["prepare_cloud_update"] = "no plan"; }, "no plan"},
        {"throwing", [](auto& s) { s.downloads.throws_in = "prepare_cloud_update"; },
         "Cloud skill update task failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases use one service, so the failing script must be cleared before the throwing
        // one is set.
        service.downloads.failures.clear();
        service.downloads.throws_in.clear();
        c.script(service);
        auto made = plan(pending());
        ASSERT_FALSE(made);
        // A returned failure keeps its own text, while an exception is replaced by the fixed task
        // failure.
        EXPECT_EQ(made.error().message(), c.text);
        EXPECT_EQ(areas_on_disk(), 0u) << "both downloads were staged, then discarded";
    }
}

// The script would normally send this update two other ways: a rename to a review, and installed
// content to reconcile. A reviewed decision overrides both, so the update is downloaded and
// staged, and the naming check is not even asked.
TEST_F(UpdatePlan, AReviewedDecisionIsCheckedAndNeverDiverted) {
    publish_linked({"a"});
    renames("local-a");
    service.downloads.already_installed = {"a"};
    service::ForcedPlacement decision;
    decision.library_copy = true;
    auto made = plan(pending(), decision);
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_EQ(made->status, ChangePlanStatus::Prepared);
    EXPECT_EQ(service.calls_of("check_reviewed_decision"), 1u);
    EXPECT_EQ(service.calls_of("naming_shown"), 0u);
    EXPECT_EQ(service.calls_of("reconcile"), 0u);  // every request staged
    EXPECT_EQ(service.downloads.hold_allowed, std::vector<bool>{true});

    service.downloads.failures["check_reviewed_decision"] =
        "This copy changed after you reviewed it. Review the new differences, then choose again.";
    const auto before = fake.bundle_requests();
    made = plan(pending(), decision);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message(),
              "This copy changed after you reviewed it. Review the new differences, then choose again.");
    // The decision is checked before the download, so a copy that changed since costs no request.
    EXPECT_EQ(fake.bundle_requests(), before);
}

TEST_F(UpdatePlan, AThrowingStepIsATaskFailure) {
    publish_linked({"a"});
    // These steps fall before staging, at the creation of an area and at the final preparation.
    // The text is the same wherever the exception starts, and plan() also checks that the marks
    // ended.
    for (const char* step : {"expected_update_state_or_hold", "new_staging_area", "prepare_cloud_update"}) {
        service.downloads.throws_in = step;
        auto made = plan(pending());
        ASSERT_FALSE(made) << step;
        EXPECT_EQ(made.error().message(), "Cloud skill update task failed") << step;
    }
}

TEST(UpdatingGuard, EndsItsMarksOnEveryExit) {
    testing_support::ScriptedSyncService service;
    {
        UpdatingGuard outer(service, {"x", "y"});
        EXPECT_EQ(service.updating.size(), 2u);
    }
    EXPECT_TRUE(service.updating.empty());
    EXPECT_EQ(service.ever_marked, (std::vector<std::string>{"x", "y"}));
}

}  // namespace
}  // namespace quenmarrow::cloud::sync
