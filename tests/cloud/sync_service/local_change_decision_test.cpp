// Deciding a local change on the real service over the fake cloud: keeping an
// edit and taking a revision the review still matches never reach the cloud;
// an out-of-date review goes through only while the cloud offers its hash.
#include "cloud/sync/local_change_decision.h"

#include "cloud/sync/review_messages.h"
#include "cloud/sync_service/review_decision_fixture.h"
#include "database/library_database.h"

namespace quenmarrow::cloud::sync {
namespace {

using models::ChangePlanStatus;
using models::LocalChangeChoice;

// Opens real local-change reviews and decides them through `resolve`, watching the request count,
// the plan and the link. One helper leaves an edited placed copy behind an applied update to r2,
// and the other holds an update because the library copy was edited. Both hand back the review's
// id, which `resolve` pairs with the token currently stored in that review unless a test passes
// its own. Building a scene talks to the cloud, so request counts are taken only after the review
// exists.
class LocalChangeDecision : public testing_support::ReviewDecisionFixture {
protected:
    // The update to r2 applied around an edited copy: the copy keeps its edit and its review opens.
    std::string edited_copy_review() {
        quenmarrow::testing::write_file(copy + "/notes.md", "mine\n");
        auto plan = apply_cloud_updates_with(auth(), sync, models::CloudUpdateSelectAll{}, catalog_http,
                                             *bundle_http);
        // A fatal assertion cannot be used in a function that returns a string, so a failure is
        // only recorded here and the check below keeps a failed plan from being read.
        EXPECT_TRUE(plan) << plan.error().message();
        if (plan) {
            EXPECT_TRUE(service->confirm_plan(plan->id));
        }
        const auto id = review_id("local_changes", true);
        EXPECT_FALSE(id.empty()) << "the edited copy was left for Review";
        return id;
    }
    // The library copy edited: the update to a newer revision is held and the library copy's review opens.
    std::string edited_library_review() {
        offer(revision_of("newer"));
        quenmarrow::testing::write_file((library_copy() / "notes.md").native(), "library edit\n");
        auto plan = apply_cloud_updates_with(auth(), sync, models::CloudUpdateSelectAll{}, catalog_http,
                                             *bundle_http);
        EXPECT_TRUE(plan) << plan.error().message();
        // Unlike the placed copy's scene, no plan is confirmed here: the review is already open
        // once the update has been held. The flag selects the library copy's review instead of a
        // placed copy's.
        const auto id = review_id("local_changes", false);
        EXPECT_FALSE(id.empty()) << "the library copy was left for Review";
        return id;
    }
    // A review that is no longer listed gives "not open" and one without a token gives an empty
    // string, so comparing tokens also notices a review that was closed.
    std::string token_of(const std::string& id) {
        const auto open = service->reviews().value();
        for (const auto& item : open)
            if (item.id == id) return database::review_token(item.details).value_or("");
        return "not open";
    }
    Result<models::ChangePlan> resolve(const std::string& id, LocalChangeChoice choice,
                                       std::optional<std::string> token = std::nullopt) {
        // `value_or` evaluates its argument first, so the open reviews are read even when a test
        // supplies its own token.
        return resolve_local_change_with(auth(), sync, catalog_http, bundle_http, id, token.value_or(token_of(id)),
                                         choice);
    }
    std::string last_synced() {
        return rows("SELECT COALESCE(last_synced_at, '') FROM cloud_links WHERE skill_id = '" + local + "'").at(0);
    }
};

TEST_F(LocalChangeDecision, AWrongTokenLeavesTheReviewAsItWas) {
    const auto id = edited_copy_review();
    // Read before the refused call, so that equality afterwards shows the review neither closed
    // nor got a new token.
    const auto token = token_of(id);
    auto stale = resolve(id, LocalChangeChoice::KeepMine, "not-the-token");
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().message(),
              "This copy changed after you reviewed it. Review the new differences, then choose again.");
    EXPECT_EQ(token_of(id), token);
}

TEST_F(LocalChangeDecision, KeepingOrTakingWhatTheReviewShowedNeedsNoCloud) {
    struct Case {
        const char* name;
        bool library_copy;
        LocalChangeChoice choice;
    } cases[] = {
        {"keep a placed copy", false, LocalChangeChoice::KeepMine},
        {"take the cloud version over a placed copy", false, LocalChangeChoice::TakeCloud},
    };
    const auto id = edited_copy_review();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = requests();
        auto plan = resolve(id, c.choice);
        ASSERT_TRUE(plan) << plan.error().message();
        EXPECT_EQ(plan->status, ChangePlanStatus::Prepared);
        EXPECT_EQ(requests(), before);
        // Both cases decide the same review, so the first plan is cancelled before the second
        // choice is made.
        ASSERT_TRUE(service->cancel_plan(plan->id));
    }
    const auto library = edited_library_review();
    // Counted afresh, because offering and applying the newer revision has made requests of its
    // own.
    const auto before = requests();
    auto kept = resolve(library, LocalChangeChoice::KeepMine);
    ASSERT_TRUE(kept) << kept.error().message();
    EXPECT_EQ(kept->status, ChangePlanStatus::Prepared);
    EXPECT_EQ(requests(), before);
}

TEST_F(LocalChangeDecision, AnOutOfDateCopyGoesThroughOnlyWhileTheCloudOffersItsHash) {
    const auto id = edited_copy_review();
    // The skill went back to r1 since: the review compared against r2.
    sql("UPDATE cloud_links SET downloaded_hash = '" + r1.hash + "', last_synced_at = 'before'");

    quenmarrow::testing::RouteKnobs failing;
    // With the skills route failing, nothing can show that the cloud still offers r2, so the
    // choice is refused with the same message as for a newer revision.
    failing.status = 500;
    fake.set_knobs("skills", failing);
    auto offline = resolve(id, LocalChangeChoice::TakeCloud);
    ASSERT_FALSE(offline);
    EXPECT_EQ(offline.error().message(), kCloudHasNewerRevision);
    fake.set_knobs("skills", {});

    const auto r3 = revision_of("three");
    offer(r3);
    auto newer = resolve(id, LocalChangeChoice::TakeCloud);
    ASSERT_FALSE(newer);
    EXPECT_EQ(newer.error().message(), kCloudHasNewerRevision);
    EXPECT_EQ(last_synced(), "before");

    // The cloud offers r2 again, the hash the review was compared against, so the same review that
    // was refused twice now yields a plan.
    offer(r2);
    auto plan = resolve(id, LocalChangeChoice::TakeCloud);
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->kind, "cloud_update");
    EXPECT_EQ(plan->status, ChangePlanStatus::Prepared);
    EXPECT_NE(last_synced(), "before") << "the check was recorded";
}

}  // namespace
}  // namespace quenmarrow::cloud::sync
