// Applying a reviewed update on the real service over the fake cloud: each
// re-check that fails sends the user back with the review renewed where the
// cloud or the copies moved on, and a consent that still fits ends in a plan
// bound to the review.
#include "cloud/sync/reviewed_update.h"

#include "cloud/download/install_revision.h"
#include "cloud/sync/review_messages.h"
#include "cloud/sync_service/review_decision_fixture.h"
#include "database/library_database.h"

namespace quenmarrow::cloud::sync {
namespace {

using models::ChangePlanStatus;

// These tests open an update review with r1 installed in the library and in the agent's folder
// while the catalog offers r2, change one thing, and then ask for the update. The one thing is the
// consent, the catalog, the link or a copy on disk, so a refusal's message can be traced to it. A
// successful call only prepares a plan; the copies move when the service confirms it. Refusals are
// judged by their message, and also by the review as stored afterwards, the requests the fake
// cloud counted, or the folder hashes.
class ReviewedUpdate : public testing_support::ReviewDecisionFixture {
protected:
    // Without a consent, this agrees to whatever the review holds at the moment of the call, so a
    // refusal then comes from the state the test changed and not from a mismatched token or hash.
    Result<models::ChangePlan> apply(const std::string& id, std::optional<models::UpdateConsent> consent = {},
                                     bool signed_in = true) {
        if (!consent) {
            const auto shown = record(id);
            consent = models::UpdateConsent{shown.review_token, shown.candidate.content_hash};
        }
        return apply_update_review_with(auth(signed_in), sync, catalog_http, bundle_http, id, *consent);
    }
    // The review bound to r2 as the user's own choice.
    std::string chosen_review() {
        // The renewal may leave a different open review, so the id is looked up again by kind
        // instead of being reused.
        const auto id = open_update_review();
        EXPECT_TRUE(renew_chosen_review(sync, bearer(), *bundle_http, record(id)));
        const auto chosen = review_id("update_review");
        EXPECT_TRUE(record(chosen).chosen_revision);
        return chosen;
    }
    // Gives null when the plan has no operations or starts with another kind. The pointer reaches
    // into the plan, so the plan must outlive it.
    const models::ConfirmReviewedUpdate* binding(const models::ChangePlan& plan) {
        if (plan.operations.empty()) return nullptr;
        return std::get_if<models::ConfirmReviewedUpdate>(&plan.operations.front());
    }
    void expect_copies_at(const std::string& hash) {
        EXPECT_EQ(hash_of(library_copy()), hash);
        EXPECT_EQ(hash_of(copy), hash);
    }
};

TEST_F(ReviewedUpdate, AConsentThatDiffersChangesNothingButAMissingToken) {
    const auto id = open_update_review();
    const auto shown = record(id);
    // Upper case spells the same digest with different characters, which shows that the consent's
    // hash is compared exactly as text.
    std::string upper = shown.candidate.content_hash;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Counted after the review is open, so that only requests made by the refused calls could
    // raise the number.
    auto before = requests();
    auto refused = apply(id, models::UpdateConsent{shown.review_token, upper});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), kUpdateChangedSinceReview);
    EXPECT_EQ(requests(), before);
    EXPECT_EQ(record(id).review_token, shown.review_token);

    // With the stored token blank, the empty token sent below equals it. A plain equality check
    // would accept that consent, so the refusal shows that an empty token never counts as one.
    sql("UPDATE review_items SET details_json = json_set(details_json, '$.reviewToken', '') WHERE id = '" + id +
        "'");
    // Reading the record does not fill in a token, so the one found at the end was put there by
    // the refused call.
    ASSERT_EQ(record(id).review_token, "");
    auto empty = apply(id, models::UpdateConsent{"", shown.candidate.content_hash});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(), kUpdateChangedSinceReview);
    EXPECT_EQ(requests(), before);
    EXPECT_FALSE(record(id).review_token.empty()) << "the review shows a token next time";
}

TEST_F(ReviewedUpdate, AnOfferedUpdateStillCurrentIsBoundToItsReview) {
    const auto id = open_update_review();
    const auto shown = record(id);
    auto plan = apply(id);
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->kind, "cloud_update");
    EXPECT_EQ(plan->status, ChangePlanStatus::Prepared);
    // The binding must be the plan's first operation and repeat the id, token and candidate hash
    // the user agreed to.
    const auto* bound = binding(*plan);
    ASSERT_NE(bound, nullptr) << "the reviewed decision comes first";
    EXPECT_EQ(bound->review_id, id);
    EXPECT_EQ(bound->review_token, shown.review_token);
    EXPECT_EQ(bound->candidate_hash, r2.hash);
    // Confirming is the step that takes both copies from r1 to r2.
    ASSERT_TRUE(service->confirm_plan(plan->id));
    expect_copies_at(r2.hash);
}

TEST_F(ReviewedUpdate, TheCloudMovingOnRenewsTheReviewFirst) {
    const auto id = open_update_review();
    const auto r3 = revision_of("three");
    offer(r3);
    auto moved = apply(id);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().message(), kCloudOffersAnotherRevision);
    // The stored review now shows r3, while the copies stay at r1 because the consent was given
    // for r2.
    EXPECT_EQ(record(review_id("update_review")).candidate.content_hash, r3.hash);
    expect_copies_at(r1.hash);
}

TEST_F(ReviewedUpdate, AnUpdateThatWentAwayIsNoLongerAvailable) {
    auto id = open_update_review();
    // The skill stays listed but has no current revision, which is the first way an update can go
    // away.
    offer(std::nullopt);
    auto none = apply(id);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), kUpdateNoLongerAvailable);

    // The second way needs a fresh review, and a review only opens while the catalog offers
    // something newer, so r2 is put back first.
    offer(r2);
    id = open_update_review();
    // The catalog still offers r2 here, so only the missing link can cause the refusal.
    sql("DELETE FROM cloud_links");
    auto unlinked = apply(id);
    ASSERT_FALSE(unlinked);
    EXPECT_EQ(unlinked.error().message(), kUpdateNoLongerAvailable);
}

TEST_F(ReviewedUpdate, AnEditedCopyRenewsTheOfferedReview) {
    const auto id = open_update_review();
    const auto shown = record(id);
    quenmarrow::testing::write_file(copy + "/notes.md", "mine\n");
    auto changed = apply(id);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().message(), kCopiesChangedSinceReview);
    const auto renewed = record(review_id("update_review"));
    EXPECT_NE(renewed.state, shown.state) << "the review shows the edited copy";
    // The catalog did not move, so the candidate stays the same and only the recorded state of the
    // copies differs.
    EXPECT_EQ(renewed.candidate, shown.candidate);
}

TEST_F(ReviewedUpdate, AChosenRevisionRenewsOnlyWhenSignedIn) {
    const auto id = chosen_review();
    const auto shown = record(id);
    quenmarrow::testing::write_file(copy + "/notes.md", "mine\n");

    // The copy is already edited, yet without a sign-in the review cannot be renewed; it keeps its
    // token and the user is asked to sign in.
    auto signed_out = apply(id, std::nullopt, false);
    ASSERT_FALSE(signed_out);
    EXPECT_EQ(signed_out.error().message(), kSignInRequired);
    EXPECT_EQ(record(review_id("update_review")).review_token, shown.review_token) << "review unchanged";

    // Taken after the signed-out attempt, so the difference of one below is the single bundle
    // download of the signed-in renewal.
    const auto bundles = fake.bundle_requests();
    auto changed = apply(id);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().message(), kCopiesChangedSinceReview);
    const auto renewed = record(review_id("update_review"));
    EXPECT_EQ(renewed.reason, "naming");
    EXPECT_TRUE(renewed.chosen_revision);
    // A new token means that a consent given to the earlier review no longer fits.
    EXPECT_NE(renewed.review_token, shown.review_token);
    EXPECT_EQ(fake.bundle_requests() - bundles, 1u);
}

TEST_F(ReviewedUpdate, AChosenRevisionStillCurrentInstallsIt) {
    const auto id = chosen_review();
    auto plan = apply(id);
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->kind, "cloud_update");
    EXPECT_EQ(plan->status, ChangePlanStatus::Prepared);
    auto confirmed = service->confirm_plan(plan->id);
    ASSERT_TRUE(confirmed) << confirmed.error().message();
    expect_copies_at(r2.hash);
}

TEST_F(ReviewedUpdate, ANamingReviewCarriesTheConsentedName) {
    // The body matches r2's, but SKILL.md declares "renamed" where the installed skill declares
    // "s", so the review has a name change to show.
    const auto renamed = revision_of("two", "renamed");
    offer(renamed);
    const auto id = open_update_review();
    ASSERT_TRUE(record(id).declared_name) << "the review shows the name change";
    auto plan = apply(id);
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->status, ChangePlanStatus::Prepared);
    const auto* bound = binding(*plan);
    ASSERT_NE(bound, nullptr);
    ASSERT_TRUE(bound->declared_name);
    EXPECT_EQ(bound->declared_name->candidate, "renamed");
}

TEST_F(ReviewedUpdate, ALibraryCopyEditedBeforeTheReviewIsDecidedFirst) {
    // This edit is made before the review opens and in the library's own copy, unlike the tests
    // above that edit the agent's copy afterwards. The refusal is the installer's own message, and
    // the agent's copy stays at r1.
    quenmarrow::testing::write_file((library_copy() / "notes.md").native(), "library edit\n");
    const auto id = open_update_review();
    auto held = apply(id);
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().message(), download::kLibraryCopyChanged);
    EXPECT_EQ(hash_of(copy), r1.hash);
}

}  // namespace
}  // namespace quenmarrow::cloud::sync
