// The check's library steps over a scripted service: their order, what each
// is given, the counters they fill, and the first failure ending the check
// with the writes before it kept.
#include <gtest/gtest.h>

#include <algorithm>

#include "cloud/sync/scripted_sync_service.h"
#include "cloud/sync/update_check.h"
#include "json/json.h"

namespace quenmarrow::cloud::sync {
namespace {

using testing_support::ScriptedSyncService;

// Every catalog skill offers this one revision id, so the candidates of different skills differ by
// their hash alone.
const std::string kRevision = "00000000-0000-4000-8000-000000000009";

// The hash is one character repeated 64 times, so 'b' stands for a hash of 64 b's. The revision
// version is fixed at 4, which the tests below expect in candidates and observations.
catalog::CloudSkill cloud_skill(const std::string& id, char hash,
                                std::optional<std::int64_t> metadata_version, bool favorite) {
    catalog::CloudSkill s;
    s.id = id;
    s.slug = id;
    s.title = "T";
    s.favorite = favorite;
    s.metadata_version = metadata_version;
    s.current_revision = catalog::CloudRevision{kRevision, 4, std::string(64, hash)};
    return s;
}

// Each link starts with the hash of 64 a's and metadata version 1. A catalog skill with hash 'a'
// is therefore up to date, any other hash is an update, and metadata version 2 or 3 is newer than
// what is stored.
database::LocalCloudLink linked(const std::string& local, const std::string& cloud) {
    database::LocalCloudLink l;
    l.skill_id = local;
    l.organization_id = "o1";
    l.cloud_skill_id = cloud;
    l.slug = cloud;
    l.downloaded_hash = std::string(64, 'a');
    l.title = "T";
    l.cloud_metadata_version = 1;
    return l;
}

// Holds a catalog of two organizations and four links in the order p, n, f, g. The tests index
// links and pending updates by that order, so a new link belongs at the end.
class CheckSteps : public ::testing::Test {
protected:
    CheckSteps() {
        catalog::OrganizationSkills o1;
        o1.organization = {"o1", "One", "one", models::OrganizationKind::Team,
                           models::OrganizationRole::Admin};
        // p: pinned and offered another revision; n: a plain update; f: up to date, metadata 3.
        o1.skills = {cloud_skill("cp", 'b', 2, true), cloud_skill("cn", 'c', std::nullopt, false),
                     cloud_skill("cf", 'a', 3, true)};
        // This organization has no skills; it is there to show that roles are stored for it all
        // the same.
        catalog::OrganizationSkills o2;
        o2.organization = {"o2", "Two", "two", models::OrganizationKind::Personal,
                           models::OrganizationRole::Owner};
        catalog.organizations = {o1, o2};
        catalog.api_origin = "https://127.0.0.1:1";
        catalog.access_token = "t";

        // The pinned revision differs from the one the catalog offers, so p is an update that is
        // held back with the reason "pinned".
        auto pinned = linked("p", "cp");
        pinned.pinned_revision_id = "chosen";
        // Points at a skill the catalog lacks. Of the four links, three are thus seen, recorded
        // and given favorite flags.
        auto gone = linked("g", "missing");
        service.downloads.links = {pinned, linked("n", "cn"), linked("f", "cf"), gone};
    }

    // Collapses neighbouring repeats, so a step that runs once per skill appears once, as
    // open_update_review_for does for p and n. A call that comes back after a different one would
    // still be listed again, which keeps the order check strict.
    std::vector<std::string> steps() const {
        std::vector<std::string> out;
        for (const auto& call : service.log())
            if (out.empty() || out.back() != call) out.push_back(call);
        return out;
    }

    catalog::OrganizationCatalog catalog;
    ScriptedSyncService service;
};

TEST_F(CheckSteps, RunInOrderAndFillTheCounters) {
    // The scripted counts are chosen so that the sums can be told apart: reviews_changed must be 2
    // resolved, 1 rotated and 4 moved, which makes 7.
    service.resolved_count = 2;
    service.rotated = {"p"};
    service.applied_count = 1;
    service.favorites_count = 3;
    service.moved_count = 4;
    auto check = check_with_catalog(service, catalog);
    ASSERT_TRUE(check) << check.error().message();
    EXPECT_EQ(steps(), (std::vector<std::string>{
                           "remember_organization_roles", "local_cloud_links", "open_update_review_for",
                           "resolve_update_reviews_except", "invalidate_update_review_for",
                           "apply_cloud_metadata", "apply_personal_favorites", "open_metadata_conflicts",
                           "record_cloud_check", "invalidate_moved_local_change_candidates"}));
    EXPECT_EQ(service.roles,
              (std::vector<std::pair<std::string, models::OrganizationRole>>{
                  {"o1", models::OrganizationRole::Admin}, {"o2", models::OrganizationRole::Owner}}));
    // f is not asked about, since its catalog hash equals the downloaded one and there is no
    // update to review.
    EXPECT_EQ(service.reviews_asked, (std::vector<std::string>{"p", "n"}));
    // Only the held skill keeps its review open; n is a plain update, so its reviews may be
    // resolved.
    EXPECT_EQ(service.resolved_except, std::vector<std::string>{"p"});
    ASSERT_EQ(service.invalidated.size(), 1u);
    EXPECT_EQ(service.invalidated[0].first, "p");
    EXPECT_EQ(service.invalidated[0].second, (reviews::UpdateCandidate{kRevision, std::string(64, 'b'), 4}));
    // Only the links found in the catalog, with its flags.
    EXPECT_EQ(service.favorites,
              (std::vector<std::pair<std::string, bool>>{{"p", true}, {"n", false}, {"f", true}}));
    // Metadata: cp at 2 and cf at 3 are above the stored 1; cn has no version and is clean.
    ASSERT_EQ(service.applied.size(), 2u);
    EXPECT_EQ(service.applied[0].skill_id, "p");
    EXPECT_EQ(service.applied[1].skill_id, "f");
    ASSERT_EQ(service.recorded.size(), 3u);
    for (const auto& observation : service.recorded) {
        EXPECT_EQ(observation.time, check->checked_at);
        EXPECT_EQ(observation.cloud_revision_id, kRevision);
        EXPECT_EQ(observation.cloud_revision_version, 4);
    }
    EXPECT_EQ(check->seen.size(), 3u);
    ASSERT_EQ(check->pending.size(), 2u);
    EXPECT_EQ(check->pending[0].hold_reason, "pinned");
    EXPECT_FALSE(check->pending[1].held);
    EXPECT_EQ(check->reviews_changed, 2u + 1u + 4u);
    // Two updates were handed over, yet the counter is 1: it takes the number the service reports
    // as applied, not the number sent.
    EXPECT_EQ(check->metadata_applied, 1u);
    EXPECT_EQ(check->favorites_changed, 3u);
    EXPECT_EQ(check->metadata_conflicts, 0u);
    EXPECT_TRUE(check->metadata_updates.empty());
    EXPECT_TRUE(check->conflicts.empty());
}

// The hold needs the reason "naming" and a candidate equal in id, hash and version. The catalog
// offers n the hash of c's at version 4, so a missing version or a hash of d's leaves the update
// free.
TEST_F(CheckSteps, ANamingReviewOfTheSameRevisionHoldsTheUpdate) {
    struct Case {
        std::string reason;
        reviews::UpdateCandidate candidate;
        bool held;
    };
    const Case cases[] = {
        {"naming", {kRevision, std::string(64, 'c'), 4}, true},
        {"naming", {kRevision, std::string(64, 'c'), std::nullopt}, false},
        {"naming", {kRevision, std::string(64, 'd'), 4}, false},
        {"pinned", {kRevision, std::string(64, 'c'), 4}, false},
    };
    for (const auto& c : cases) {
        ScriptedSyncService fresh;
        fresh.downloads.links = service.downloads.links;
        reviews::UpdateReviewRecord review;
        review.reason = c.reason;
        review.candidate = c.candidate;
        fresh.open_reviews["n"] = review;
        auto check = check_with_catalog(fresh, catalog);
        ASSERT_TRUE(check) << check.error().message();
        ASSERT_EQ(check->pending.size(), 2u);
        EXPECT_EQ(check->pending[1].held, c.held) << c.reason;
        EXPECT_EQ(check->pending[1].hold_reason, c.held ? "naming" : "");
        // p is pinned in every case, which gives the first entry; a held n adds the second, here
        // and in the invalidated list.
        EXPECT_EQ(fresh.resolved_except.size(), c.held ? 2u : 1u);
        EXPECT_EQ(fresh.invalidated.size(), c.held ? 2u : 1u);
    }
}

TEST_F(CheckSteps, OwnWritesAndStaleMetadataBecomeWorkAndConflicts) {
    // cf: dirty, stored 2, the catalog's version 3 is the link's own push.
    auto& own = service.downloads.links[2];
    own.metadata_dirty = true;
    own.cloud_metadata_version = 2;
    own.title = "Mine";
    // The attempt expected version 2 and sent the title "T". The catalog now shows version 3 with
    // that title, one above the expected version, so the check takes it for this attempt's result
    // and adopts it with generation 9.
    models::MetadataAttempt attempt;
    attempt.generation = 9;
    attempt.expected_version = 2;
    attempt.snapshot.title = "T";
    own.metadata_attempts_json = json::write_text(std::vector{attempt});
    // The apply skipped cp's update: a local edit came in meanwhile.
    models::CloudMetadataUpdate stale;
    // The apply step returns this update as skipped, and the check must turn it into a conflict
    // that carries the skill id and metadata version 2.
    stale.skill_id = "p";
    stale.title = "T";
    stale.source.metadata_version = 2;
    service.skipped = {stale};
    service.adopted_each = 5;
    auto check = check_with_catalog(service, catalog);
    ASSERT_TRUE(check) << check.error().message();
    EXPECT_EQ(service.adopted, (std::vector<OwnMetadataWrite>{{"f", 3, 9}}));
    ASSERT_EQ(service.conflicts.size(), 1u);
    EXPECT_EQ(service.conflicts[0].skill_id, "p");
    EXPECT_EQ(service.conflicts[0].cloud_metadata_version, 2);
    EXPECT_EQ(check->metadata_conflicts, 1u);
    // The single adopted write brings the scripted 5, so adopted writes count as changed reviews
    // too.
    EXPECT_EQ(check->reviews_changed, 5u);
    EXPECT_TRUE(check->own_writes.empty());
}

// Breaks each of the ten steps in turn, once by a returned failure and once by an exception. The
// list must stay in the order the check runs its steps, because the entries after the broken one
// are expected to have no calls.
TEST_F(CheckSteps, TheFirstFailureEndsTheCheck) {
    const std::vector<std::string> order{
        "remember_organization_roles",  "local_cloud_links",
        "open_update_review_for",       "resolve_update_reviews_except",
        "invalidate_update_review_for", "apply_cloud_metadata",
        "apply_personal_favorites",     "open_metadata_conflicts",
        "record_cloud_check",           "invalidate_moved_local_change_candidates"};
    for (bool throws : {false, true}) {
        for (std::size_t i = 0; i < order.size(); ++i) {
            SCOPED_TRACE(order[i] + (throws ? " throws" : " fails"));
            ScriptedSyncService broken;
            broken.downloads.links = service.downloads.links;
            if (throws)
                broken.downloads.throws_in = order[i];
            else
                broken.downloads.failures[order[i]] = "scripted " + order[i];
            auto check = check_with_catalog(broken, catalog);
            ASSERT_FALSE(check);
            // A returned failure passes through with its own message; an exception is replaced by
            // the general task text.
            EXPECT_EQ(check.error().message(),
                      throws ? "Cloud skill update task failed" : "scripted " + order[i]);
            for (std::size_t later = i + 1; later < order.size(); ++later) {
                EXPECT_EQ(broken.calls_of(order[later]), 0u) << order[later];
            }
            // What the steps before stored stays stored.
            if (i > 0) {
                // Roles are written by the first step, so for any later failure both organizations
                // must already be there.
                EXPECT_EQ(broken.roles.size(), 2u);
            }
        }
    }
}

// With no links there is nothing to record or flag, but the steps that are not tied to a link
// still run once.
TEST_F(CheckSteps, NoLinksStillStoresRolesAndRunsTheReviewSteps) {
    service.downloads.links.clear();
    auto check = check_with_catalog(service, catalog);
    ASSERT_TRUE(check) << check.error().message();
    EXPECT_EQ(service.roles.size(), 2u);
    EXPECT_EQ(service.calls_of("resolve_update_reviews_except"), 1u);
    EXPECT_EQ(service.calls_of("invalidate_moved_local_change_candidates"), 1u);
    EXPECT_TRUE(service.recorded.empty());
    EXPECT_TRUE(service.favorites.empty());
}

}  // namespace
}  // namespace quenmarrow::cloud::sync
