// The update check on a real library with skills installed from the fake
// cloud: roles, favourites, own metadata writes, conflicts and new revisions
// as stored, and a hostile catalog that changes nothing.
#include <gtest/gtest.h>

#include "cloud/download/download_request.h"
#include "cloud/sync/metadata_snapshots.h"
#include "cloud/sync_service/sync_library.h"
#include "json/json.h"

namespace quenmarrow::cloud::sync {
namespace {

using testing_support::SyncLibrary;

// Each test installs skills through the base class, changes what the fake catalog will answer,
// runs check(), and then compares the returned summary with the rows the library stored. The two
// helpers read the two ends of that path: favorite_of looks at the stored app state,
// cloud_metadata_of at the catalog. Changes to the fake therefore have to come before the check()
// that should notice them.
class UpdateCheckOnALibrary : public SyncLibrary {
protected:
    bool favorite_of(const std::string& skill_id) {
        // The state is held in a named local because the loop runs over a member of it; ranging
        // straight over a member of the temporary could leave the loop with a dangling reference.
        for (const auto state = service->app_state().value(); const auto& skill : state.skills)
            if (skill.id == skill_id) return skill.favorite;
        // An unknown id is recorded as a failure, because the plain false returned below would
        // satisfy an EXPECT_FALSE unnoticed.
        ADD_FAILURE() << skill_id;
        return false;
    }
    // The metadata snapshot the catalog now shows for `id`.
    models::MetadataSnapshot cloud_metadata_of(const std::string& id) {
        // The catalog is asked for on each call and not kept, so call this after the catalog
        // change it should reflect.
        auto catalog = signed_in_catalog(auth(), catalog_http).value();
        for (const auto& entry : catalog.organizations)
            for (const auto& skill : entry.skills)
                if (skill.id == id) {
                    auto target = catalog::target_revision_for_device(skill);
                    // The skill must offer a revision for this device, since target is
                    // dereferenced here.
                    auto snapshot =
                        download::cloud_snapshot(entry.organization, skill, target->id, target->version);
                    return cloud_metadata_snapshot(snapshot->title, snapshot->description, snapshot->source);
                }
        ADD_FAILURE() << id;
        return {};
    }
};

// One check meets five skills in five different states, which shows that handling one does not
// disturb another: s1 gains a favourite, s2 has a queued choice of its own, s3 sees its own push
// come back, s4 conflicts and s5 has a new revision.
TEST_F(UpdateCheckOnALibrary, StoresWhatTheCatalogShows) {
    std::map<std::string, std::string> local;
    // Maps cloud id to local id. Links are looked up by the cloud id, while the SQL below needs
    // the local one.
    for (const char* id : {"s1", "s2", "s3", "s4", "s5"}) local[id] = installed(id);
    // The baseline role is Member, so the Admin found afterwards can only have come from the
    // check.
    for (const auto links = service->local_cloud_links().value(); const auto& link : links)
        EXPECT_EQ(link.organization_role, models::OrganizationRole::Member);

    roles["o1"] = "admin";
    favorites = {"s1", "s2"};
    reentered("s1", "A title", "");
    reentered("s2", "A title", "");
    // The catalog says s2 is a favourite, but a local choice of false is queued; the check must
    // not overwrite it.
    ASSERT_TRUE(service->enqueue_cloud_favorite(local["s2"], false).value());
    // s3: edited here and pushed; the catalog shows that push as version 3.
    reentered("s3", "A title", R"(,"metadataVersion":3)");
    // The recorded attempt expected version 2, so its success would produce version 3, which is
    // what the catalog shows. The generation is copied from the link so that the attempt belongs
    // to the link's current state.
    models::MetadataAttempt attempt;
    attempt.generation = link_of("s3").metadata_generation;
    attempt.expected_version = 2;
    // Read after reentered("s3"), so the attempt holds exactly the metadata the catalog now shows
    // and can be matched with it.
    attempt.snapshot = cloud_metadata_of("s3");
    // The column holds a JSON array, hence the vector of one. Dirty at version 2 is the state of a
    // link that has not yet learned that its push arrived.
    sql("UPDATE cloud_links SET metadata_dirty = 1, cloud_metadata_version = 2, metadata_attempts_json = '" +
        json::write_text(std::vector{attempt}) + "' WHERE skill_id = '" + local["s3"] + "'");
    // s4: "Mine" here against "Theirs" at version 5, stored 3.
    reentered("s4", "Theirs", R"(,"metadataVersion":5)");
    // Unlike s3, no attempt is written for s4, so nothing explains version 5 as a push from here.
    // The local title is set both on the skill and in its catalog metadata so that the two agree
    // on 'Mine'.
    sql("UPDATE cloud_links SET metadata_dirty = 1, cloud_metadata_version = 3 WHERE skill_id = '" +
        local["s4"] + "'; UPDATE skills SET title = 'Mine' WHERE id = '" + local["s4"] +
        "'; UPDATE skill_catalog_metadata SET display_name = 'Mine' WHERE skill_id = '" + local["s4"] + "'");
    const auto s5 = republished("s5", 2);

    auto checked = check();
    ASSERT_TRUE(checked) << checked.error().message();
    for (const auto links = service->local_cloud_links().value(); const auto& link : links) {
        EXPECT_EQ(link.organization_role, models::OrganizationRole::Admin) << link.cloud_skill_id;
        // Comparing with checked_at ties the stored time to this run, and shows that all links
        // share one time.
        EXPECT_EQ(link.last_synced_at, checked->checked_at) << link.cloud_skill_id;
    }
    EXPECT_TRUE(favorite_of(local["s1"]));
    EXPECT_FALSE(favorite_of(local["s2"]));
    const auto s3 = link_of("s3");
    EXPECT_EQ(s3.cloud_metadata_version, 3);
    // The version moved from 2 to 3 and the dirty mark went away: the push was recognised as this
    // library's own.
    EXPECT_FALSE(s3.metadata_dirty);
    const auto conflicts = open_reviews("metadata_conflict");
    // s3 was dirty with a newer cloud version as well, so a count of one shows that a matching
    // attempt prevents a conflict.
    ASSERT_EQ(conflicts.size(), 1u);
    // The review names the catalog's version 5, not the stored 3.
    EXPECT_EQ(json::parse_value(conflicts[0])->value("cloudMetadataVersion", 0), 5);
    EXPECT_EQ(checked->metadata_conflicts, 1u);
    // Only s5 is pending; changed metadata or favourites alone do not make an update.
    ASSERT_EQ(checked->pending.size(), 1u);
    EXPECT_EQ(checked->pending[0].item.local_skill_id, local["s5"]);
    EXPECT_EQ(checked->pending[0].item.from_version, 1);
    EXPECT_EQ(checked->pending[0].item.to_version, 2);
    EXPECT_EQ(checked->pending[0].item.to_hash, s5.hash);
    // s1 certainly changed. The lower bound leaves open whether s2, whose queued choice stands, is
    // counted too.
    EXPECT_GE(checked->favorites_changed, 1u);

    // Checking again must not open a second conflict for s4, and s5 is still offered because a
    // check only lists revisions and installs none.
    auto again = check();
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(open_reviews("metadata_conflict").size(), 1u);
    EXPECT_EQ(again->pending.size(), 1u);
}

TEST_F(UpdateCheckOnALibrary, APinnedUpdateIsListedHeld) {
    const auto first = installed("s1");
    const auto newer = republished("s1", 2);
    // republished() has already run, so published["s1"] is the newer content here.
    set_revisions("o1", "s1", {{published["s1"], "s1", "o1"}});
    // No WHERE clause is needed, as s1 is the only link.
    sql("UPDATE cloud_links SET pinned_revision_id = 'chosen'");
    auto checked = check();
    ASSERT_TRUE(checked) << checked.error().message();
    ASSERT_EQ(checked->pending.size(), 1u);
    // A held update stays in the list with its target hash and a reason, so a caller can show it
    // instead of losing sight of it.
    EXPECT_TRUE(checked->pending[0].held);
    EXPECT_EQ(checked->pending[0].hold_reason, "pinned");
    EXPECT_EQ(checked->pending[0].item.to_hash, newer.hash);
    EXPECT_EQ(first, checked->pending[0].item.local_skill_id);
}

TEST_F(UpdateCheckOnALibrary, NothingNewChangesNothing) {
    installed("s1");
    auto checked = check();
    ASSERT_TRUE(checked) << checked.error().message();
    EXPECT_TRUE(checked->pending.empty());
    // The counters are unsigned, so a sum of zero means that each of them is zero.
    EXPECT_EQ(checked->metadata_applied + checked->favorites_changed + checked->metadata_conflicts +
                  checked->reviews_changed,
              0u);
    // The link is reported as seen although nothing about it changed.
    EXPECT_EQ(checked->seen.size(), 1u);
}

TEST_F(UpdateCheckOnALibrary, AFavouriteAloneCountsOnlyAsAFavourite) {
    const auto local = installed("s1");
    favorites = {"s1"};
    reentered("s1", "A title", "");
    auto checked = check();
    ASSERT_TRUE(checked) << checked.error().message();
    EXPECT_EQ(checked->favorites_changed, 1u);
    EXPECT_TRUE(checked->pending.empty());
    EXPECT_EQ(checked->metadata_applied + checked->metadata_conflicts + checked->reviews_changed, 0u);
    EXPECT_TRUE(favorite_of(local));
}

TEST_F(UpdateCheckOnALibrary, AHostileCatalogChangesNothing) {
    const auto local = installed("s1");
    roles["o1"] = "admin";
    republished("s1", 2);
    // The dump is taken while an admin role and version 2 are already on offer. A check that
    // accepted any part of a bad catalog would have something to write, and the dump would then
    // differ.
    const auto before = testing::dump_tables(testing::library_database(library));
    struct Case {
        const char* name;
        // A function, so the fake is changed when the case runs and not while the table is being
        // built.
        std::function<void()> arm;
        std::string error;
    };
    const std::string unavailable = "Cloud skill update could not load the cloud library";
    const std::string organizations =
        R"({"organizations":[{"id":"o1","name":"Org","slug":"o1","role":"admin"}]})";
    auto knobs = [&](const std::string& route, std::optional<int> status = std::nullopt,
                     bool truncated = false, std::optional<std::string> redirect = std::nullopt) {
        // Called with the route alone, this sets default knobs, which is how the loop clears a
        // route again. A cut-off answer carries a valid body, so that the cut is the only reason
        // to refuse it.
        testing::RouteKnobs set;
        set.status = status;
        set.truncated = truncated;
        if (truncated) set.body = organizations;
        set.redirect = std::move(redirect);
        fake.set_knobs(route, std::move(set));
    };
    // Each broken answer refuses the whole catalog: one wrong favorite among three skills is
    // enough, and a repeated role is not settled by picking one of the two. The oversized body is
    // 67,108,865 bytes, one more than 64 MiB. Only refused credentials get a message of their own.
    const std::vector<Case> cases{
        {"not json", [&] { fake.set_organizations("not json"); }, unavailable},
        {"a NUL after the body", [&] { fake.set_organizations(organizations + std::string(1, '\0')); },
         unavailable},
        {"nested too deep", [&] { fake.set_organizations(std::string(100000, '[')); }, unavailable},
        {"role twice",
         [&] {
             fake.set_organizations(
                 R"({"organizations":[{"id":"o1","name":"O","slug":"o","role":"admin","role":"member"}]})");
         },
         unavailable},
        {"favorite of the wrong type in one of three skills",
         [&] {
             fake.set_skills(
                 "o1", 200,
                 R"({"skills":[{"id":"a","title":"A","favorite":false},)"
                 R"({"id":"s1","title":"A","favorite":"yes"},{"id":"c","title":"C","favorite":false}]})");
         },
         unavailable},
        {"a redirect", [&] { knobs("organizations", std::nullopt, false, fake.origin() + "/elsewhere"); },
         unavailable},
        {"a body cut off", [&] { knobs("organizations", std::nullopt, true); }, unavailable},
        {"above the size cap", [&] { fake.set_organizations(std::string(64 * 1024 * 1024 + 1, ' ')); },
         unavailable},
        {"the token route failing", [&] { knobs("token", 500); }, unavailable},
        {"credentials refused", [&] { knobs("organizations", 401); }, "desktop sign-in was rejected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arm();
        auto checked = check();
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().message(), c.error);
        // Comparing whole tables also catches small writes, such as a new sync time.
        EXPECT_EQ(testing::dump_tables(testing::library_database(library)), before);
        // Both routes are cleared and serve() is called again, so no status, redirect or body is
        // carried into the next case.
        knobs("organizations");
        knobs("token");
        serve();
    }
    // The redirect was reported as an error without its target being requested.
    EXPECT_EQ(fake.count("/elsewhere"), 0u);
    serve();
    EXPECT_EQ(link_of("s1").skill_id, local);
}

TEST_F(UpdateCheckOnALibrary, AnOrganizationRefusingItsSkillsYieldsNothingForItsLinks) {
    organization_order = {"o1", "o2"};
    const auto one = installed("s1");
    current_version = 1;
    auto other = content("t1", "t1");
    add_skill("o2", "t1", "A title", other);
    set_revisions("o2", "t1", {{other, "t1", "o2"}});
    // t1 belongs to o2, so it is added and installed step by step here, where s1 could use
    // installed() with just its id.
    ASSERT_TRUE(download::install_revision(auth(), downloads, catalog_http, bundle_http,
                                           {"o2", "t1", other.revision_id, other.hash}, std::nullopt));
    auto first = check();
    ASSERT_TRUE(first) << first.error().message();
    const auto synced = link_of("t1").last_synced_at;
    // Without a first sync time, the later comparison could pass by matching two empty values.
    ASSERT_TRUE(synced);
    // The organization itself is still listed; only its skills are refused. The check as a whole
    // therefore succeeds.
    fake.set_skills("o2", 403, R"({"error":"forbidden"})");
    auto checked = check();
    ASSERT_TRUE(checked) << checked.error().message();
    EXPECT_EQ(checked->seen.size(), 1u);
    // t1 keeps the time of the first check, while s1 moves on to the time of this one.
    EXPECT_EQ(link_of("t1").last_synced_at, synced);
    EXPECT_EQ(link_of("s1").last_synced_at, checked->checked_at);
}

TEST_F(UpdateCheckOnALibrary, AHugeTitleIsCutWhenApplied) {
    const auto local = installed("s1");
    reentered("s1", std::string(1048576, 'x'), R"(,"metadataVersion":2)");
    auto checked = check();
    ASSERT_TRUE(checked) << checked.error().message();
    // A title of 1,048,576 characters is not an error: the change is applied and counted, and the
    // stored title is its first 120 characters.
    EXPECT_EQ(checked->metadata_applied, 1u);
    EXPECT_EQ(link_of("s1").title, std::string(120, 'x'));
}

}  // namespace
}  // namespace quenmarrow::cloud::sync
