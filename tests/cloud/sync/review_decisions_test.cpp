// Reviewed updates and local-change decisions over the scripted service: the
// bindings both decisions build, the refusals that come before any request,
// and which preparation each choice ends in.
#include <gtest/gtest.h>

#include "cloud/sync/forced_placements.h"
#include "cloud/sync/local_change_decision.h"
#include "cloud/sync/review_messages.h"
#include "cloud/sync/reviewed_update.h"
#include "cloud/sync/sync_fixture.h"
#include "cloud/sync/update_reviews.h"

namespace quenmarrow::cloud::sync {
namespace {

using models::LocalChangeChoice;
using testing_support::SyncFixture;

// The local hash here is "local", while the reviewed changes below carry "edited", so a binding
// that took the hash from the state instead of the change would be noticed.
models::LocalUpdateState state_of(const std::string& installed_hash) {
    models::LocalUpdateState state;
    state.installed_hash = installed_hash;
    state.local_hash = "local";
    state.installed_revision_id = "rev-installed";
    return state;
}

// An update review binds the candidate's hash "cand" and no local hash. A local change binds both
// hashes it was reviewed with, plus the id of the placed copy.
TEST(ForcedPlacements, EachDecisionBindsWhatItsReviewShowed) {
    reviews::UpdateReviewRecord record;
    record.review_id = "u-1";
    record.review_token = "tok";
    record.candidate = {"rev-2", "cand", 2};
    record.state = state_of("inst");
    service::ReviewedLocalChange change{state_of("inst"), "s", "tok-2", "cloud", "rev-2", "edited", false};
    auto library = change;
    // The library variant has neither hash, and both must stay unset in the binding. Filling them
    // from the state would claim that the review had shown something it did not.
    library.library_copy = true;
    library.local_hash.reset();
    library.cloud_revision_hash.reset();

    struct Case {
        const char* name;
        service::ForcedPlacement built;
        service::ForcedPlacement expected;
    } cases[] = {
        {"an update review", update_review_placement(record),
         {state_of("inst"), "u-1", "", "tok", std::nullopt, "cand", false}},
        {"a placed copy", local_change_placement(change, "c-1", "p-1"),
         {state_of("inst"), "c-1", "p-1", "tok-2", "edited", "cloud", false}},
        {"the library copy", local_change_placement(library, "c-2", ""),
         {state_of("inst"), "c-2", "", "tok-2", std::nullopt, std::nullopt, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.built.state, c.expected.state);
        EXPECT_EQ(c.built.review_id, c.expected.review_id);
        EXPECT_EQ(c.built.placement_id, c.expected.placement_id);
        EXPECT_EQ(c.built.review_token, c.expected.review_token);
        EXPECT_EQ(c.built.expected_local_hash, c.expected.expected_local_hash);
        EXPECT_EQ(c.built.expected_cloud_hash, c.expected.expected_cloud_hash);
        EXPECT_EQ(c.built.library_copy, c.expected.library_copy);
    }
}

// Skill "a" of "org-a" is published and linked as "local-a", with one update review, "u-1", and
// one local change, "c-1". The change was reviewed against "inst", the same hash the link has
// downloaded, so by default taking the cloud version needs no request. Tests then alter one
// condition at a time.
class ReviewDecisions : public SyncFixture {
protected:
    void SetUp() override {
        publish_linked({"a"});
        auto& link = service.downloads.links.back();
        link.downloaded_hash = "inst";
        reviews::UpdateReviewRecord record;
        record.review_id = "u-1";
        record.skill_id = "local-a";
        record.organization_id = "org-a";
        record.cloud_skill_id = "a";
        record.review_token = "tok";
        record.candidate = {published["a"].revision_id, published["a"].hash, 3};
        service.update_records["u-1"] = record;
        service.local_change = service::ReviewedLocalChange{state_of("inst"), "local-a", "", "inst",
                                                            std::nullopt, "edited", false};
        models::Placement copy;
        copy.id = "p-1";
        service.change_target = service::LocalChangeTarget{link, "c-1", copy};
    }
    // Tests compare this sum before and after a call to prove that a refusal or a preparation
    // never reached the cloud, whether for the catalog or for a bundle.
    std::size_t requests() const { return fake.catalog_requests() + fake.bundle_requests(); }
    Result<models::ChangePlan> apply(const models::UpdateConsent& consent, bool signed_in = true) {
        return apply_update_review_with(auth(signed_in), service, catalog_http, bundle_http, "u-1", consent);
    }
    // The token passed here, "tok-c", is the one the tests expect to find in the binding.
    Result<models::ChangePlan> resolve(LocalChangeChoice choice, bool signed_in = true) {
        return resolve_local_change_with(auth(signed_in), service, catalog_http, bundle_http, "c-1", "tok-c",
                                         choice);
    }
};

// Consent counts only when token and hash both equal the record exactly, so even the same hash in
// upper case is refused. A record with no token stored cannot be agreed to either. Each refusal
// makes sure the review has a token, so that the user can decide again.
TEST_F(ReviewDecisions, AConsentThatDiffersRenewsTheTokenAndNothingElse) {
    const auto hash = published["a"].hash;
    std::string upper = hash;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // which a plain char can hold.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* name;
        std::string stored_token;
        models::UpdateConsent consent;
    } cases[] = {
        {"hash in upper case", "tok", {"tok", upper}},
        {"another token", "tok", {"other", hash}},
        {"no token stored", "", {"", hash}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.update_records["u-1"].review_token = c.stored_token;
        // Cleared for each case, or the id left by the previous one would hide a case that never
        // renewed the token.
        service.tokens_ensured.clear();
        const auto before = requests();
        auto refused = apply(c.consent);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), kUpdateChangedSinceReview);
        EXPECT_EQ(service.tokens_ensured, std::set<std::string>{"u-1"});
        EXPECT_EQ(requests(), before);
        // The token step is the last thing the service saw, so nothing was prepared or opened
        // after it.
        EXPECT_EQ(service.log().back(), "ensure_review_token");
    }
    service.downloads.failures["ensure_review_token"] = "no token";
    auto failed = apply({"x", hash});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "no token") << "the token step's own error wins";
}

// An exception inside a step must not leave the function. It comes back as a failed result with
// one general message, whichever step threw and whichever of the two decisions was running.
TEST_F(ReviewDecisions, AThrowingStepIsTheTaskFailure) {
    for (const char* step : {"update_review", "update_review_is_current"}) {
        SCOPED_TRACE(step);
        service.downloads.throws_in = step;
        // The record is read and changed directly in the map, past the scripted call that throws
        // in the first round.
        auto record = service.update_records["u-1"];
        record.chosen_revision = true;
        service.update_records["u-1"] = record;
        auto thrown = apply({"tok", record.candidate.content_hash});
        ASSERT_FALSE(thrown);
        EXPECT_EQ(thrown.error().message(), kUpdateTaskFailed);
    }
    service.downloads.throws_in = "verify_local_change_review";
    auto thrown = resolve(LocalChangeChoice::KeepMine);
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().message(), kUpdateTaskFailed);
}

// The consent itself is valid here, but the review is no longer current. Signed out, the call ends
// at the sign-in refusal. Signed in, it opens a fresh review and still refuses, since the user has
// not seen the new one.
TEST_F(ReviewDecisions, AChosenRevisionChangedRenewsOnlyWhenSignedIn) {
    auto& record = service.update_records["u-1"];
    record.chosen_revision = true;
    service.review_current = false;
    // The signed-out call goes first so that the list of opened reviews can be checked while it is
    // still empty.
    auto signed_out = apply({"tok", record.candidate.content_hash}, false);
    ASSERT_FALSE(signed_out);
    EXPECT_EQ(signed_out.error().message(), kSignInRequired);
    EXPECT_TRUE(service.downloads.opened_reviews.empty());

    auto renewed = apply({"tok", record.candidate.content_hash});
    ASSERT_FALSE(renewed);
    EXPECT_EQ(renewed.error().message(), kCopiesChangedSinceReview);
    ASSERT_EQ(service.downloads.opened_reviews.size(), 1u);
    EXPECT_EQ(service.downloads.opened_reviews[0].reason, "naming");
    // The new review has to keep the mark of a chosen revision, or the next decision on it would
    // be treated as an ordinary update.
    EXPECT_TRUE(service.downloads.opened_reviews[0].chosen_revision);
    // The one bundle request belongs to the signed-in call, as renewing the review fetches the
    // revision again.
    EXPECT_EQ(fake.bundle_requests(), 1u);
}

// The choice and the kind of copy together select the preparation, so the four rows cover each
// combination of the two.
TEST_F(ReviewDecisions, EachChoiceEndsInItsPreparation) {
    struct Case {
        const char* name;
        LocalChangeChoice choice;
        bool library_copy;
        const char* preparation;
        const char* placement;
    } cases[] = {
        {"keep a placed copy", LocalChangeChoice::KeepMine, false, "prepare_keep_mine", "p-1"},
        {"keep the library copy", LocalChangeChoice::KeepMine, true, "prepare_keep_library", ""},
        {"take over a placed copy", LocalChangeChoice::TakeCloud, false, "prepare_take_cloud", "p-1"},
        {"take over the library copy", LocalChangeChoice::TakeCloud, true, "prepare_take_installed_library", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.local_change->library_copy = c.library_copy;
        service.decided.clear();
        const auto before = requests();
        auto plan = resolve(c.choice);
        ASSERT_TRUE(plan) << plan.error().message();
        // The scripted service names the plan after the preparation that made it, so the id tells
        // which path was taken.
        EXPECT_EQ(plan->id, c.preparation);
        ASSERT_EQ(service.decided.size(), 1u);
        const auto& bound = service.decided[0].second;
        EXPECT_EQ(bound.review_id, "c-1");
        EXPECT_EQ(bound.review_token, "tok-c");
        // The change's target has the copy "p-1" in every row, yet a library decision must leave
        // the placement empty, or it would be bound to a copy it does not concern.
        EXPECT_EQ(bound.placement_id, c.placement);
        EXPECT_EQ(bound.library_copy, c.library_copy);
        EXPECT_EQ(requests(), before) << "the installed revision is what the review showed";
    }
}

// The two refusals are independent: first another copy's rename is waiting, then the skill has no
// link. In both, nothing may have been prepared.
TEST_F(ReviewDecisions, TakingTheCloudVersionRefusesWhatItCannotBind) {
    service.other_change_waits = true;
    auto waits = resolve(LocalChangeChoice::TakeCloud);
    ASSERT_FALSE(waits);
    EXPECT_EQ(waits.error().message(), kRenameWaits);
    // Switched off again so that the next refusal can come only from the missing link.
    service.other_change_waits = false;

    // The library copy of an unlinked skill, reviewed against another revision.
    service.local_change->library_copy = true;
    // This differs from the installed "inst", so the decision can no longer be met from what is
    // already installed.
    service.local_change->cloud_revision_hash = "newer";
    service.downloads.links.clear();
    auto unlinked = resolve(LocalChangeChoice::TakeCloud);
    ASSERT_FALSE(unlinked);
    EXPECT_EQ(unlinked.error().message(), kOnlyDownloadedSkills);
    EXPECT_TRUE(service.decided.empty());
}

// When the review was made against something other than the installed revision, the cloud has to
// confirm that it still offers that hash. A failing catalog, another offered hash and a missing
// sign-in all leave it unconfirmed, so they share one refusal, and no bundle is fetched.
TEST_F(ReviewDecisions, AnOutOfDateCopyNeedsTheCloudToStillOfferTheReviewedHash) {
    service.local_change->cloud_revision_hash = "older";  // reviewed against another revision
    const std::string route = "skills";
    struct Case {
        const char* name;
        std::optional<int> status;
        // An empty value marks the signed-out row. The loop then reviews against "older" and calls
        // resolve without a sign-in.
        std::string reviewed;
    } cases[] = {
        {"catalog answers 500", 500, published["a"].hash},
        {"the cloud offers another hash", std::nullopt, "older"},
        {"signed out", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The knobs are built anew for each case, so the 500 of the first row does not carry over
        // into the others.
        testing::RouteKnobs knobs;
        knobs.status = c.status;
        fake.set_knobs(route, knobs);
        service.local_change->cloud_revision_hash = c.reviewed.empty() ? std::optional<std::string>("older")
                                                                      : std::optional<std::string>(c.reviewed);
        auto refused = resolve(LocalChangeChoice::TakeCloud, !c.reviewed.empty());
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), kCloudHasNewerRevision);
        EXPECT_TRUE(service.decided.empty());
        EXPECT_EQ(fake.bundle_requests(), 0u);
    }
}

// Token and hash both match here, so only the waiting rename can cause the refusal. The unchanged
// request count shows that it is checked before the cloud is asked.
TEST_F(ReviewDecisions, ARenameWaitingOnAnotherCopyRefusesBeforeTheCloud) {
    auto& record = service.update_records["u-1"];
    record.declared_name = json::Value::object();
    service.rename_waiting = true;
    const auto before = requests();
    auto waits = apply({"tok", record.candidate.content_hash});
    ASSERT_FALSE(waits);
    EXPECT_EQ(waits.error().message(), kRenameWaits);
    EXPECT_EQ(requests(), before);
}

// The cloud still offers exactly the reviewed hash, which is not the installed one. The decision
// therefore downloads that revision once and goes through the reviewed-update path, leaving the
// list of forced placements empty.
TEST_F(ReviewDecisions, AnOutOfDateLibraryReviewInstallsTheRevisionItOffered) {
    set_revisions("org-a", "a", {{published["a"], "a", "org-a"}});
    service.local_change->library_copy = true;
    // The candidate id and the hash set below have to name the same published revision, since the
    // offer is checked against what the review recorded.
    service.local_change->candidate_revision_id = published["a"].revision_id;
    service.local_change->cloud_revision_hash = published["a"].hash;
    auto plan = resolve(LocalChangeChoice::TakeCloud);
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(fake.bundle_requests(), 1u);
    ASSERT_EQ(service.downloads.updates.size(), 1u) << "prepared as a reviewed update";
    EXPECT_TRUE(service.decided.empty());
}

}  // namespace
}  // namespace quenmarrow::cloud::sync
