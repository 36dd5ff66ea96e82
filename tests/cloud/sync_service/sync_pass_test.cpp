// Background passes on a real library against the HTTPS fake cloud: what each
// ending prints and pushes, the reviews of pinned updates, automatic updates
// off and on, and the marks and plans an automatic apply leaves.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cloud/sync/sync_pass.h"
#include "cloud/sync_service/pass_harness.h"
#include "cloud/sync_service/sync_library.h"
#include "plans/apply_points.h"
#include "platform/sys/hooks.h"

namespace quenmarrow::cloud::sync {
namespace {

namespace fs = std::filesystem;
namespace hooks = platform::sys::hooks;
using testing_support::Reported;
using testing_support::reported_pass;
using testing_support::SyncLibrary;

// Each test prepares installed skills and a catalog, runs a pass, and checks three things
// together: its outcome, the text it printed and the events it pushed in order. An inventory
// event, when there is one, comes before the count of open reviews. What the pass did to the
// library is read back from the plan rows, the link's downloaded hash, the staging folder and the
// fake cloud's request counts. Tests that need to act in the middle of a pass use hooks at named
// points to pause it, change the database or make it fail.
class SyncPassOnALibrary : public SyncLibrary {
protected:
    // One pass and its report, as the loop runs them, over the given service (the fixture's by default).
    Reported pass(std::shared_ptr<service::QuenmarrowService> over = nullptr, bool with_auth = true) {
        return reported_pass({with_auth ? shared_auth : nullptr, over ? over : service, catalog_http, bundle_http});
    }
    // The text of the event that ends a pass, so two open reviews give "reviews 2".
    static std::string reviews(std::size_t count) { return "reviews " + std::to_string(count); }
    // Pins to the revision last stored in `published`: the installed one when called before
    // republished(), the new one when called after it.
    void pin(const std::string& cloud_id) {
        sql("UPDATE cloud_links SET pinned_revision_id = '" + published[cloud_id].revision_id +
            "' WHERE cloud_skill_id = '" + cloud_id + "'");
    }
    // Installing a skill leaves no row of this kind, so an empty list means that no update was
    // ever planned.
    std::vector<std::string> plans() {
        return rows("SELECT status FROM change_plans WHERE kind = 'cloud_update' ORDER BY created_at");
    }

    // Gives the status as the JSON spelling the app state uses, or "none" when the skill is absent
    // or has no cloud part.
    std::string status_of(const std::string& local) {
        for (const auto state = service->app_state().value(); const auto& skill : state.skills)
            if (skill.id == local && skill.cloud) return std::string(json::enum_text(skill.cloud->sync_status));
        return "none";
    }

    // A folder that cannot be hashed gives a text no real hash equals, so the comparison fails
    // instead of the helper.
    static std::string hash_of(const fs::path& folder) {
        auto manifest = fsops::hash_directory(folder);
        return manifest ? manifest->content_hash : "unreadable";
    }

    // Shared by all passes of a test, so a token it has obtained carries over from one pass to the
    // next. A test that changes the stored sign-in has to replace it.
    std::shared_ptr<const CloudAuth> shared_auth = std::make_shared<CloudAuth>(auth());
};

TEST_F(SyncPassOnALibrary, WithoutALibraryOrItsPartsNothingIsPrintedOrPushed) {
    // A service on a fresh settings file has no library chosen, so there are no reviews to count
    // and not even that event is pushed.
    auto bare = service::QuenmarrowService::create(dir / "bare/settings.json", manager);
    const auto unconfigured = pass(bare);
    EXPECT_EQ(unconfigured.result, PassResult(AutoUpdateOutcome::NoLibrary));
    EXPECT_EQ(unconfigured.printed, "");
    EXPECT_TRUE(unconfigured.events.empty());

    // Without CloudAuth the library's reviews still go out, as after every pass.
    const auto no_auth = pass(nullptr, false);
    // The outcome is the same as with no library, but this service has one, so the review count is
    // still sent.
    EXPECT_EQ(no_auth.result, PassResult(AutoUpdateOutcome::NoLibrary));
    EXPECT_EQ(no_auth.printed, "");
    EXPECT_EQ(no_auth.events, std::vector<std::string>{reviews(0)});
    EXPECT_EQ(fake.catalog_requests(), 0u);
}

TEST_F(SyncPassOnALibrary, SignedOutOrRefusedPushesOnlyTheReviews) {
    installed("s1");
    const auto installed_hash = published["s1"].hash;
    // An update is waiting through the whole test, so the unchanged downloaded hash at the end
    // shows that no pass installed it.
    republished("s1", 2);
    for (const int status : {401, 403}) {
        SCOPED_TRACE(status);
        fake.set_knobs("organizations", {.status = status, .body = {}, .redirect = {}});
        const auto refused = pass();
        EXPECT_EQ(refused.result, PassResult(AutoUpdateOutcome::SignedOut));
        EXPECT_EQ(refused.printed, "");
        EXPECT_EQ(refused.events, std::vector<std::string>{reviews(0)});
    }
    // Clears the refusal, so the signed-out result below can only come from the missing refresh
    // token.
    fake.set_knobs("organizations", {});

    store->refresh_token.reset();
    // The earlier object may still hold a cached access token, so a new one is built after the
    // refresh token is gone.
    shared_auth = std::make_shared<CloudAuth>(auth());
    const auto before = fake.catalog_requests();
    const auto signed_out = pass();
    EXPECT_EQ(signed_out.result, PassResult(AutoUpdateOutcome::SignedOut));
    EXPECT_EQ(signed_out.printed, "");
    EXPECT_EQ(signed_out.events, std::vector<std::string>{reviews(0)});
    // With nothing to sign in with, the pass ends before it asks the catalog for anything.
    EXPECT_EQ(fake.catalog_requests(), before);
    EXPECT_EQ(link_of("s1").downloaded_hash, installed_hash) << "nothing was installed";
}

TEST_F(SyncPassOnALibrary, AnUnavailableCatalogPrintsOneLineThenTheReviews) {
    installed("s1");
    const auto installed_hash = published["s1"].hash;
    const auto bundles = fake.bundle_requests();
    republished("s1", 2);
    const std::string organizations = R"({"organizations":[{"id":"o1","name":"Org o1","slug":"o1"}]})";
    // Every case must give exactly this line, whichever route failed and however it failed.
    const std::string line =
        "Quenmarrow automatic cloud update failed: Cloud skill update could not load the cloud library\n";
    struct Case {
        const char* name;
        const char* route;
        testing::RouteKnobs knobs;
    };
    // A reply counts as a failure if its status is an error, its body is not JSON or its transfer
    // is cut short. In the cut-off cases the body text is valid JSON, so only the truncation can
    // reveal the problem; an accepted empty skills list would look like a catalog without s1.
    const Case cases[] = {
        {"organizations 500", "organizations", {.status = 500, .body = {}, .redirect = {}}},
        {"organizations not json", "organizations", {.status = 200, .body = "not json", .redirect = {}}},
        {"organizations cut off", "organizations", {.status = {}, .body = organizations, .truncated = true, .redirect = {}}},
        {"skills 500", "skills", {.status = 500, .body = {}, .redirect = {}}},
        {"skills cut off", "skills", {.status = {}, .body = R"({"skills":[]})", .truncated = true, .redirect = {}}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        fake.set_knobs(each.route, each.knobs);
        const auto failed = pass();
        // Reset before the assertions, because a failed ASSERT leaves the test at once.
        fake.set_knobs(each.route, {});
        ASSERT_FALSE(failed.result);
        EXPECT_EQ(failed.printed, line);
        EXPECT_EQ(failed.events, std::vector<std::string>{reviews(0)});
    }
    // No bundle was fetched in any of the cases, although version 2 was on offer throughout.
    EXPECT_EQ(fake.bundle_requests(), bundles);
    EXPECT_EQ(link_of("s1").downloaded_hash, installed_hash);
}

TEST_F(SyncPassOnALibrary, PinnedUpdatesOpenTheirReviewsOnce) {
    installed("s1");
    installed("s2");
    // Pinning comes before republishing, so both links are held at the installed version 1.
    pin("s1");
    pin("s2");
    republished("s1", 2);
    republished("s2", 2);
    const auto first = pass();
    EXPECT_EQ(first.result, PassResult(AutoUpdateOutcome::NeedsReview));
    EXPECT_EQ(first.printed, "");
    // Two reviews opened in one pass still make a single inventory event; the number appears only
    // in the closing count.
    EXPECT_EQ(first.events, (std::vector<std::string>{"inventory cloud_update_needs_review", reviews(2)}));
    EXPECT_EQ(open_reviews("update_review").size(), 2u);
    EXPECT_TRUE(plans().empty()) << "a pinned update is never applied";

    // Both reviews are still open and counted, but since nothing new was opened, the outcome is
    // Unchanged and no inventory event is pushed.
    const auto second = pass();
    EXPECT_EQ(second.result, PassResult(AutoUpdateOutcome::Unchanged));
    EXPECT_EQ(second.events, std::vector<std::string>{reviews(2)});
}

TEST_F(SyncPassOnALibrary, WithAutomaticUpdatesOffAnUpdateIsOnlyAnnounced) {
    installed("s1");
    ASSERT_TRUE(service->set_auto_update(false));
    const auto bundles = fake.bundle_requests();
    republished("s1", 2);
    const auto announced = pass();
    EXPECT_EQ(announced.result, PassResult(AutoUpdateOutcome::UpdatesAvailable));
    EXPECT_EQ(announced.printed, "");
    EXPECT_EQ(announced.events, (std::vector<std::string>{"inventory cloud_update_available", reviews(0)}));
    // Announcing an update takes the catalog alone, so its bundle is not downloaded.
    EXPECT_EQ(fake.bundle_requests(), bundles);
    EXPECT_TRUE(plans().empty());
}

TEST_F(SyncPassOnALibrary, MetadataAloneIsAMetadataChange) {
    installed("s1");
    // The revision is kept, and only the title and metadata version differ, so there is no content
    // to install.
    reentered("s1", "A new title", R"(,"metadataVersion":2)");
    const auto changed = pass();
    EXPECT_EQ(changed.result, PassResult(AutoUpdateOutcome::MetadataChanged));
    EXPECT_EQ(changed.events, (std::vector<std::string>{"inventory metadata_changed", reviews(0)}));
    // The first pass recorded the new metadata, so the same catalog entry is no change the second
    // time.
    const auto again = pass();
    EXPECT_EQ(again.result, PassResult(AutoUpdateOutcome::Unchanged));
    EXPECT_EQ(again.events, std::vector<std::string>{reviews(0)});
}

TEST_F(SyncPassOnALibrary, AnAutomaticUpdateIsAppliedWhileItsSkillShowsUpdating) {
    const auto local = installed("s1");
    republished("s1", 2);
    hooks::ScopedHooks scoped;
    std::atomic<bool> reached = false, released = false;
    // Holds the pass the first time it reaches this point. The two atomics hand over control:
    // `reached` tells the test that the apply is under way, and `released` lets it go on.
    hooks::run_at_point(std::string(plans::points::kAppliedWritten), 1, [&] {
        reached = true;
        while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    // Written by the background thread and read only after the join, so it needs no lock.
    Reported applied;
    std::thread background([&] { applied = reported_pass({shared_auth, service, catalog_http, bundle_http}, false); });
    while (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Read from the test's thread while the apply is held, which shows that the mark is visible to
    // others and that reading the app state does not wait for the apply.
    EXPECT_EQ(status_of(local), "updating");
    released = true;
    background.join();

    EXPECT_EQ(applied.result, PassResult(AutoUpdateOutcome::Applied));
    EXPECT_EQ(applied.events, (std::vector<std::string>{"inventory cloud_update_applied", reviews(0)}));
    EXPECT_NE(status_of(local), "updating");
    EXPECT_EQ(link_of("s1").downloaded_hash, published["s1"].hash);
    EXPECT_EQ(plans(), std::vector<std::string>{"completed"});
    // The staged download is cleared away once the plan has completed.
    EXPECT_EQ(areas_on_disk(), 0u);
    EXPECT_EQ(pass().result, PassResult(AutoUpdateOutcome::Unchanged)) << "the next pass finds it current";
}

TEST_F(SyncPassOnALibrary, ALinkPinnedBeforeTheConfirmationCancelsThePlan) {
    const auto local = installed("s1");
    const auto installed_hash = published["s1"].hash;
    republished("s1", 2);
    hooks::ScopedHooks scoped;
    // Runs after the plan is prepared and before it is confirmed, which is when a user could pin
    // the skill. The pass must therefore look at the link again and not rely on what it saw when
    // it started.
    hooks::run_at_point(std::string(kPassPreparedPoint), 1, [&] { pin("s1"); });
    const auto skipped = pass();
    EXPECT_EQ(skipped.result, PassResult(AutoUpdateOutcome::Skipped));
    EXPECT_EQ(skipped.printed, "");
    EXPECT_EQ(skipped.events, std::vector<std::string>{reviews(0)});
    // The prepared plan is closed as cancelled, not left open, and the link, the library copy and
    // the staging folder end up as they were before the pass.
    EXPECT_EQ(plans(), std::vector<std::string>{"cancelled"});
    EXPECT_EQ(link_of("s1").downloaded_hash, installed_hash);
    EXPECT_EQ(hash_of(fs::path(library) / "Skills" / local / "content"), installed_hash);
    EXPECT_EQ(areas_on_disk(), 0u);
}

TEST_F(SyncPassOnALibrary, AnApplyThatFailsIsReportedByItsEventAlone) {
    const auto local = installed("s1");
    const auto installed_hash = published["s1"].hash;
    republished("s1", 2);
    hooks::ScopedHooks scoped;
    // Makes the apply fail with an I/O error after the plan exists, so this takes the Failed
    // ending and not the printed catalog failure.
    hooks::fail_at_point(std::string(plans::points::kOperationsApplied), EIO);
    const auto failed = pass();
    EXPECT_EQ(failed.result, PassResult(AutoUpdateOutcome::Failed));
    EXPECT_EQ(failed.printed, "") << "an apply failure prints nothing";
    ASSERT_FALSE(failed.events.empty());
    EXPECT_EQ(failed.events.front(), "inventory cloud_update_failed");
    // Matches only the start of the text, leaving open how many reviews a failed apply leaves
    // behind.
    EXPECT_EQ(failed.events.back().rfind("reviews ", 0), 0u);
    EXPECT_NE(status_of(local), "updating") << "no mark is left";
    EXPECT_EQ(plans(), std::vector<std::string>{"failed"});
    // The link still names the installed revision, so the failed update is not recorded as
    // downloaded.
    EXPECT_EQ(link_of("s1").downloaded_hash, installed_hash);
}

}  // namespace
}  // namespace quenmarrow::cloud::sync
