// Update reviews over the scripted service and real downloads: when a review
// is opened, refreshed or left alone, and that no staged candidate outlives
// the call.
#include "cloud/sync/update_reviews.h"

#include <gtest/gtest.h>

#include "cloud/sync/sync_fixture.h"
#include "cloud/sync/update_plans.h"

namespace quenmarrow::cloud::sync {
namespace {

using testing_support::SyncFixture;

// Opens reviews for updates that must wait for a decision, and checks that each download is gone
// afterwards. The helpers build a pinned update and a review record that matches it exactly; tests
// then change one detail to see whether the review is replaced. The later tests cover a batch in
// which one update fails, the renewal of a review bound to a chosen revision, and the check that
// can make a rename wait.
class UpdateReviews : public SyncFixture {
protected:
    // "a" pinned to another revision than the catalog's.
    PendingUpdate pinned_update() {
        publish_linked({"a"});
        // Must come before pending(), which builds the updates from the links as they are then.
        service.downloads.links.back().pinned_revision_id = "chosen";
        auto updates = pending();
        EXPECT_EQ(updates.size(), 1u);
        return updates.at(0);
    }
    reviews::UpdateReviewRecord review_of(const PendingUpdate& update) {
        reviews::UpdateReviewRecord record;
        record.reason = "pinned";
        record.skill_id = update.item.local_skill_id;
        record.organization_id = "org-a";
        record.cloud_skill_id = update.item.cloud_skill_id;
        record.slug = update.item.slug;
        // Uses the same candidate the code derives from the update, so an untouched record counts
        // as unchanged.
        record.candidate = candidate_of(update);
        return record;
    }
    // A true result means a review was opened or refreshed, and false that the existing one was
    // left alone.
    Result<bool> prepare(const PendingUpdate& update) {
        auto prepared = prepare_update_review(service, bearer(), *bundle_http, update);
        EXPECT_EQ(areas_on_disk(), 0u) << "a staged candidate outlived the call";
        return prepared;
    }
};

TEST_F(UpdateReviews, WhenAReviewIsOpenedRefreshedOrLeftAlone) {
    const auto update = pinned_update();
    auto stale_version = review_of(update);
    // The same revision, but recorded when it had no version. The update has one now, so the
    // candidates differ and the review is refreshed.
    stale_version.candidate.version.reset();
    auto chosen = review_of(update);
    chosen.chosen_revision = true;
    struct Case {
        const char* name;
        std::optional<reviews::UpdateReviewRecord> open;
        // Whether the service still finds the open review in line with the copies on disk. False
        // forces a refresh, except for a review bound to a chosen revision, which is left alone
        // even then.
        bool current;
        bool opened;
    };
    const Case cases[] = {
        {"no review", std::nullopt, true, true},
        {"unchanged", review_of(update), true, false},
        {"a placed copy edited", review_of(update), false, true},
        {"a version appeared", stale_version, true, true},
        {"bound to a chosen revision", chosen, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.open_reviews.clear();
        if (c.open) service.open_reviews[update.item.local_skill_id] = *c.open;
        service.review_current = c.current;
        // The counts grow over the rows, so each row compares differences: one request and one
        // opened review, or none of either.
        const auto requests = fake.bundle_requests();
        const auto reviews = service.downloads.opened_reviews.size();
        auto prepared = prepare(update);
        ASSERT_TRUE(prepared) << prepared.error().message();
        EXPECT_EQ(*prepared, c.opened);
        EXPECT_EQ(fake.bundle_requests() - requests, c.opened ? 1u : 0u);
        // An assertion, because back() below needs at least one opened review.
        ASSERT_EQ(service.downloads.opened_reviews.size() - reviews, c.opened ? 1u : 0u);
        if (!c.opened) continue;
        const auto& request = service.downloads.opened_reviews.back();
        EXPECT_EQ(request.reason, "pinned");
        EXPECT_FALSE(request.chosen_revision);
        EXPECT_EQ(request.candidate, candidate_of(update));
        EXPECT_EQ(request.skill_id, "local-a");
        EXPECT_EQ(request.installed_version, update.item.from_version);
        // Just the path is compared; its staging area has already been discarded.
        EXPECT_EQ(request.staged_content.filename(), "content");
    }
}

TEST_F(UpdateReviews, FailuresLeaveNothingStaged) {
    auto update = pinned_update();
    // This failure comes after the download has been staged, so the area has to be discarded on
    // the error path.
    service.downloads.failures["open_update_review"] =
        "Cloud skill download failed verification after staging";
    auto prepared = prepare(update);
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().message(), "Cloud skill download failed verification after staging");
    EXPECT_EQ(service.calls_of("discard_staging"), 1u);

    // The opening is still scripted to fail, yet the download's error is reported: the review step
    // is not reached without a bundle.
    update.request.target.id = "00000000-0000-4000-8000-00000000dead";
    prepared = prepare(update);
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().message(), "Cloud skill download could not reach the service");
}

TEST_F(UpdateReviews, OneFailureDoesNotStopTheOthers) {
    publish_linked({"a", "b", "c", "d"});
    // Pins the first three and leaves "d" as a plain update, which should not be considered for a
    // review.
    for (std::size_t i = 0; i < 3; ++i) service.downloads.links[i].pinned_revision_id = "chosen";
    auto updates = pending();
    ASSERT_EQ(updates.size(), 4u);
    updates[1].request.target.id = "00000000-0000-4000-8000-00000000dead";
    ::testing::internal::CaptureStderr();
    const auto count = prepare_update_reviews(bearer(), *bundle_http, service, updates);
    const auto err = ::testing::internal::GetCapturedStderr();
    // "a" and "c" are prepared. The failed "b" is printed to stderr and left out of the count, and
    // the loop goes on.
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(
        err,
        "Quenmarrow could not prepare an update review: Cloud skill download could not reach the service\n");
    EXPECT_EQ(service.reviews_asked, (std::vector<std::string>{"local-a", "local-b", "local-c"}));
    EXPECT_EQ(areas_on_disk(), 0u);
}

// The successful run comes first because the scripted failure would stay set. Two runs give two
// discards but one opened review.
TEST_F(UpdateReviews, RenewingAChosenReviewDiscardsTheCandidateEitherWay) {
    const auto update = pinned_update();
    auto record = review_of(update);
    record.chosen_revision = true;
    for (bool fails : {false, true}) {
        if (fails) service.downloads.failures["open_update_review"] = "scripted";
        auto renewed = renew_chosen_review(service, bearer(), *bundle_http, record);
        EXPECT_EQ(renewed.has_value(), !fails);
        EXPECT_EQ(areas_on_disk(), 0u);
    }
    ASSERT_EQ(service.downloads.opened_reviews.size(), 1u);
    const auto& request = service.downloads.opened_reviews[0];
    // The record was built with the reason "pinned", but a renewal opens its review as "naming".
    EXPECT_EQ(request.reason, "naming");
    EXPECT_TRUE(request.chosen_revision);
    EXPECT_FALSE(request.installed_version);
    EXPECT_EQ(request.candidate, record.candidate);
    EXPECT_EQ(service.calls_of("discard_staging"), 2u);
}

TEST_F(UpdateReviews, ARenameWaitsForAChangedCopy) {
    reviews::UpdateReviewRecord record;
    record.skill_id = "local-a";
    // Without a declared name there is no rename to wait for, so the service is not asked.
    EXPECT_TRUE(rename_waits(service, record));
    EXPECT_EQ(service.calls_of("rename_waits_except"), 0u);

    // Even an empty object counts as a declared name, which is enough to make the service call
    // happen.
    record.declared_name = json::Value::object();
    service.rename_waiting = true;
    auto waits = rename_waits(service, record);
    ASSERT_FALSE(waits);
    EXPECT_EQ(
        waits.error().message(),
        "This update changes the skill's name, and a copy of it was changed here. Decide that copy in Review "
        "first (Keep mine or Take cloud version), then update.");
    service.rename_waiting = false;
    EXPECT_TRUE(rename_waits(service, record));
    // A failed lookup keeps its own text and is not taken as permission to go on.
    service.downloads.failures["rename_waits_except"] = "Library execution lock was poisoned";
    waits = rename_waits(service, record);
    ASSERT_FALSE(waits);
    EXPECT_EQ(waits.error().message(), "Library execution lock was poisoned");
}

}  // namespace
}  // namespace quenmarrow::cloud::sync
