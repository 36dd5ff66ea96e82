// Update reviews on a real library whose skill is pinned by installing an
// older revision: opened once, left alone while it fits, refreshed when a
// copy changed, never kept in Staging.
#include "cloud/sync/update_reviews.h"

#include <gtest/gtest.h>

#include "cloud/sync/update_plans.h"
#include "cloud/sync_service/sync_library.h"
#include "database/folder_names.h"

namespace quenmarrow::cloud::sync {
namespace {

namespace fs = std::filesystem;
using testing_support::SyncLibrary;

// pinned_update() builds the one situation these tests share: version 1 installed by choice while
// version 2 is on offer, which makes the update held. prepare() then asks for its review. Counting
// the fake's bundle requests around that call shows whether the review was built from a download
// or the stored one was kept.
class UpdateReviewsOnALibrary : public SyncLibrary {
protected:
    // s1 installed at version 1, placed, offered at version 2, then pinned back to version 1.
    PendingUpdate pinned_update() {
        local = installed("s1");
        // A copy taken before republished(), after which published["s1"] describes version 2. The
        // older revision is needed again for the placement, the revision list and the pin.
        const auto older = published["s1"];
        const auto names = database::placement_folder_names(open_db(), local);
        copy = fs::path(agent) / names.at(0);
        fs::copy(fs::path(library) / "Skills" / local / "content", copy, fs::copy_options::recursive);
        place(local, copy, models::PlacementMode::ManagedCopy, older.hash);
        const auto newer = republished("s1", 2);
        // Both revisions are listed, so the older one can still be requested once version 2 is
        // current.
        set_revisions("o1", "s1", {{older, "s1", "o1"}, {newer, "s1", "o1"}});
        // Asking for an older revision by id and hash is what sets the pin; no SQL is needed for
        // it here.
        auto pinned = download::install_revision(auth(), downloads, catalog_http, bundle_http,
                                                 {"o1", "s1", older.revision_id, older.hash}, std::nullopt);
        EXPECT_TRUE(pinned) << pinned.error().message();
        EXPECT_TRUE(link_of("s1").pinned_revision_id);
        auto checked = check();
        EXPECT_TRUE(checked) << checked.error().message();
        EXPECT_EQ(checked->pending.size(), 1u);
        return checked->pending.at(0);
    }
    Result<bool> prepare(const PendingUpdate& update) {
        auto catalog = signed_in_catalog(auth(), catalog_http).value();
        auto prepared =
            prepare_update_review(sync, {catalog.api_origin, catalog.access_token}, *bundle_http, update);
        // Checked after each attempt, whether it succeeded or failed, so each test that calls
        // prepare() also covers the cleanup.
        EXPECT_EQ(areas_on_disk(), 0u);
        return prepared;
    }
    std::string local;
    fs::path copy;
};

TEST_F(UpdateReviewsOnALibrary, OpenedOnceRefreshedWhenACopyChanged) {
    const auto update = pinned_update();
    ASSERT_TRUE(update.held);
    auto requests = fake.bundle_requests();
    auto opened = prepare(update);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_TRUE(*opened);
    // Opening a review takes exactly one bundle download.
    EXPECT_EQ(fake.bundle_requests(), requests + 1);
    auto reviews = open_reviews("update_review");
    ASSERT_EQ(reviews.size(), 1u);
    auto details = json::parse_value(reviews[0]).value();
    EXPECT_EQ(details.value("reason", ""), "pinned");
    EXPECT_FALSE(details.value("chosenRevision", true));

    auto unchanged = prepare(update);
    ASSERT_TRUE(unchanged) << unchanged.error().message();
    // False means that the open review still fits. The unchanged request count shows that this was
    // settled without a download.
    EXPECT_FALSE(*unchanged);
    EXPECT_EQ(fake.bundle_requests(), requests + 1);

    // The edit is in the agent folder and not in the library, so the placed copies count too when
    // a review is judged to fit.
    testing::write_file(copy / "docs/note.md", "edited in the agent folder");
    auto refreshed = prepare(update);
    ASSERT_TRUE(refreshed) << refreshed.error().message();
    EXPECT_TRUE(*refreshed);
    EXPECT_EQ(fake.bundle_requests(), requests + 2);
    // The refresh takes the place of the old review and does not add a second one.
    EXPECT_EQ(open_reviews("update_review").size(), 1u);

    // prepare_update_reviews over the check: the fitting review is left alone.
    auto catalog = signed_in_catalog(auth(), catalog_http).value();
    auto checked = check_with_catalog(sync, catalog);
    ASSERT_TRUE(checked) << checked.error().message();
    // The return value counts reviews opened or refreshed. The review just refreshed already
    // covers the edited copy, so the count is zero and no bundle is requested.
    EXPECT_EQ(prepare_update_reviews({catalog.api_origin, catalog.access_token}, *bundle_http, sync,
                                     checked->pending),
              0u);
    EXPECT_EQ(fake.bundle_requests(), requests + 2);
    EXPECT_EQ(open_reviews("update_review").size(), 1u);
}

TEST_F(UpdateReviewsOnALibrary, AMissingBundleStagesNothing) {
    auto update = pinned_update();
    // Only the target id changes, to a revision that was never published; the rest of the update
    // stays valid, so the download is the step that fails.
    update.request.target.id = "00000000-0000-4000-8000-00000000dead";
    auto prepared = prepare(update);
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().message(), "Cloud skill download could not reach the service");
    EXPECT_TRUE(open_reviews("update_review").empty());
}

TEST_F(UpdateReviewsOnALibrary, AStaleReviewedDecisionIsRefusedBeforeAnyDownload) {
    const auto update = pinned_update();
    ASSERT_TRUE(prepare(update));
    service::ForcedPlacement decision;
    // The decision names the real open review but carries a token made up here, not the one
    // belonging to that review.
    decision.review_id =
        rows("SELECT id FROM review_items WHERE kind = 'update_review' AND status = 'open'").at(0);
    decision.review_token = std::string(32, '0');
    // Counted after prepare() has made its own download, so the comparison below covers the plan
    // alone.
    const auto requests = fake.bundle_requests();
    auto catalog = signed_in_catalog(auth(), catalog_http).value();
    auto plan = prepare_update_plan(decision, {update}, catalog, *bundle_http, sync);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().message(),
              "This copy changed after you reviewed it. Review the new differences, then choose again.");
    EXPECT_EQ(fake.bundle_requests(), requests);
    EXPECT_EQ(areas_on_disk(), 0u);
}

TEST_F(UpdateReviewsOnALibrary, SignedOutIsAskedOfNoCatalog) {
    installed("s1");
    const auto before = fake.catalog_requests();
    auto catalog = signed_in_catalog(auth(false), catalog_http);
    ASSERT_FALSE(catalog);
    EXPECT_EQ(catalog.error().message(), "desktop sign-in is required");
    // The missing sign-in is noticed before any catalog request goes out.
    EXPECT_EQ(fake.catalog_requests(), before);
}

}  // namespace
}  // namespace quenmarrow::cloud::sync
