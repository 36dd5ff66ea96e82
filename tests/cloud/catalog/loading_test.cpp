// Catalog loading against the fake, with a CloudAuth on the in-memory store:
// organization normalisation and order, the per-organization failure rules,
// signed-out loads that ask nothing, and revision validation.
#include "cloud/catalog/loading.h"

#include <gtest/gtest.h>

#include "cloud/catalog/get_json.h"
#include "support/fake_cloud.h"
#include "support/fake_cloud_auth.h"
#include "support/memory_secret_store.h"
#include "support/trusted_ca.h"

namespace quenmarrow::cloud::catalog {
namespace {

using namespace std::chrono;
using models::OrganizationKind;
using models::OrganizationRole;
using testing::FakeCloud;
using testing::MemorySecretStore;
using testing::RouteKnobs;
using testing::TestCa;
using Texts = std::vector<std::string>;

// Splices extra in unescaped after the id, so it must already be valid JSON members. Passing extra
// replaces the default role too, which is why callers that set a name also spell out the role.
std::string organization(const std::string& id, const std::string& extra = R"("role":"member")") {
    return R"({"id":")" + id + R"(",)" + extra + "}";
}
// An empty list gives {"organizations":[]}; the comma goes in front of each entry but the first.
std::string organizations(const std::vector<std::string>& entries) {
    std::string out = R"({"organizations":[)";
    for (std::size_t i = 0; i < entries.size(); ++i) out += (i ? "," : "") + entries[i];
    return out + "]}";
}
constexpr const char* kOneSkill = R"({"skills":[{"id":"s1","title":"One","favorite":false}]})";

class LoadingTest : public ::testing::Test {
protected:
    // The token has to be known on both sides. If only the store held it, the fake would refuse
    // the refresh and the loads would come back as signed out, not fail.
    void SetUp() override {
        store->refresh_token = "refresh-start";
        fake.issue_refresh_token("refresh-start");
    }

    // Every call works on the same store and fake, so a test changes the sign-in state by editing
    // store->refresh_token between loads. Passing false gives an auth with no service configured.
    CloudAuth auth(bool configured = true) {
        return testing::fake_cloud_auth(fake, store, seconds(2), configured);
    }

    // Members are built in this order and destroyed in reverse: trusted and fake both take ca, so
    // it must stay above them.
    std::shared_ptr<TestCa> ca = std::make_shared<TestCa>();
    testing::TrustedCa trusted{*ca};
    FakeCloud fake{ca};
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    CatalogHttpHandle http = std::make_shared<HttpCatalogClient>();
};

TEST_F(LoadingTest, OrganizationsAreNormalisedDeduplicatedAndPersonalFirst) {
    // é takes two bytes in UTF-8, so e200 is 400 bytes and e120 is 240. The pair shows that names
    // are cut at 120 characters, not 120 bytes.
    std::string e200, e120;
    for (int i = 0; i < 200; ++i) e200 += "\xC3\xA9";
    for (int i = 0; i < 120; ++i) e120 += "\xC3\xA9";
    // A is sent twice with different names and roles, and the first one wins. P and Q are the
    // personal ones, placed between teams so that the sort has something to move.
    fake.set_organizations(organizations({
        organization("A", R"("name":" Team A ","slug":"team-a","role":"admin")"),
        organization("P", R"("name":"Mine","role":"owner","personal":true)"),
        organization("A", R"("name":"Second A","role":"member")"),
        organization("B", R"("name":")" + e200 + R"(","slug":"  ","role":"member","personal":false)"),
        organization("Q", R"("name":" \t","role":"member","personal":true)"),
        organization("R", R"("role":"member")"),
    }));
    // The result has two layers: the outer one holds a value or a CatalogError, the inner one is
    // empty when nobody is signed in. Both must be checked before the list is read.
    auto loaded = load_organizations(http, auth());
    ASSERT_TRUE(loaded.has_value());
    ASSERT_TRUE(loaded->has_value());
    // Within each kind the sent order is kept: P, Q, then A, B, R. A missing or blank slug falls
    // back to the id, and a missing or blank name to "Personal" or "Organization" by kind. Without
    // a "personal" member the entry counts as a team.
    const std::vector<CloudOrganization> expected = {
        {"P", "Mine", "P", OrganizationKind::Personal, OrganizationRole::Owner},
        {"Q", "Personal", "Q", OrganizationKind::Personal, OrganizationRole::Member},
        {"A", "Team A", "team-a", OrganizationKind::Team, OrganizationRole::Admin},
        {"B", e120, "B", OrganizationKind::Team, OrganizationRole::Member},
        {"R", "Organization", "R", OrganizationKind::Team, OrganizationRole::Member},
    };
    EXPECT_EQ(**loaded, expected);
    EXPECT_EQ(expected[3].name.size(), 240u);
    // summary() carries the same values but turns the kind into a flag, true for Personal.
    EXPECT_EQ(expected[0].summary(), (models::Organization{"P", "Mine", "P", OrganizationRole::Owner, true}));
    EXPECT_EQ(expected[2].summary(),
              (models::Organization{"A", "Team A", "team-a", OrganizationRole::Admin, false}));
}

TEST_F(LoadingTest, ABadOrganizationIdOrARefusedListFailsTheWholeList) {
    // Each bad id follows a good one, so a loader that merely skipped bad entries would return one
    // organization here and fail the test.
    for (const std::string& id : Texts{"-a", std::string(256, 'a'), "a/b", ""}) {
        fake.set_organizations(organizations({organization("ok"), organization(id)}));
        EXPECT_EQ(load_organizations(http, auth()), catalog_fail(CatalogError::Unavailable)) << id;
    }
    // 255 characters is the longest id accepted; the loop above has 256 refused.
    fake.set_organizations(organizations({organization(std::string(255, 'a'))}));
    auto longest = load_organizations(http, auth());
    ASSERT_TRUE(longest && *longest);
    EXPECT_EQ((*longest)->size(), 1u);

    // A 401 on the list is reported as Refused, which callers can tell apart from the Unavailable
    // given for a malformed body.
    RouteKnobs refused;
    refused.status = 401;
    fake.set_knobs("organizations", refused);
    EXPECT_EQ(load_organizations(http, auth()), catalog_fail(CatalogError::Refused));
}

TEST_F(LoadingTest, CatalogSkipsRefusedOrganizationsAndStopsAtOtherFailures) {
    fake.set_organizations(organizations({organization("o1"), organization("o2"), organization("o3")}));
    fake.set_skills("o1", 200, kOneSkill);
    // A 403 drops only o2. The loader goes on to o3, which is kept although its skill list is
    // empty.
    fake.set_skills("o2", 403, "{}");
    fake.set_skills("o3", 200, R"({"skills":[]})");
    auto catalog = load_organization_catalog(http, auth());
    ASSERT_TRUE(catalog && *catalog);
    EXPECT_EQ((*catalog)->api_origin, fake.origin());
    ASSERT_EQ((*catalog)->organizations.size(), 2u);
    EXPECT_EQ((*catalog)->organizations[0].organization.id, "o1");
    EXPECT_EQ((*catalog)->organizations[0].skills.at(0).title, "One");
    EXPECT_EQ((*catalog)->organizations[1].organization.id, "o3");
    // The token used is one the fake issued and accepts for follow-up reads.
    auto again = get_json<SkillListBody>(http, skills_url(fake.origin(), "o1"), (*catalog)->access_token);
    EXPECT_TRUE(again.has_value());

    fake.set_skills("o2", 500, "{}");
    // Counted before the load because the first load already asked for o3. An unchanged count
    // afterwards proves that the loader stopped at o2, and the skills it had read for o1 are not
    // returned as a partial catalog.
    std::size_t asked_o3 = fake.count("/v1/organizations/o3/skills");
    EXPECT_EQ(load_organization_catalog(http, auth()), catalog_fail(CatalogError::Unavailable));
    EXPECT_EQ(fake.count("/v1/organizations/o3/skills"), asked_o3);

    // Status 200, but unlike kOneSkill this skill has no "favorite". A body that does not fit
    // fails the whole load; only a refusal is skipped.
    fake.set_skills("o2", 200, R"({"skills":[{"id":"x","title":"X"}]})");
    EXPECT_EQ(load_organization_catalog(http, auth()), catalog_fail(CatalogError::Unavailable));
}

TEST_F(LoadingTest, SignedOutGivesNothingAndAsksNothing) {
    store->refresh_token.reset();
    // signed_in_bearer answers in the same two layers as the loads: a value holding nothing means
    // signed out, not an error.
    auto bearer = signed_in_bearer(auth());
    ASSERT_TRUE(bearer.has_value());
    EXPECT_FALSE(bearer->has_value());
    auto organizations_loaded = load_organizations(http, auth());
    ASSERT_TRUE(organizations_loaded.has_value());
    EXPECT_FALSE(organizations_loaded->has_value());
    auto catalog = load_organization_catalog(http, auth());
    ASSERT_TRUE(catalog.has_value());
    EXPECT_FALSE(catalog->has_value());

    // The good token is put back so that the missing configuration alone explains the empty
    // result.
    store->refresh_token = "refresh-start";
    auto unconfigured = load_organization_catalog(http, auth(false));
    ASSERT_TRUE(unconfigured.has_value());
    EXPECT_FALSE(unconfigured->has_value());
    // A refresh token the service refuses counts as signed out too.
    store->refresh_token = "refresh-unknown";
    auto refused = load_organization_catalog(http, auth());
    ASSERT_TRUE(refused.has_value());
    EXPECT_FALSE(refused->has_value());
    // Checked once at the end, so it covers every load above: the bearer is settled before any
    // catalog route is asked.
    EXPECT_EQ(fake.catalog_requests(), 0u);
}

TEST_F(LoadingTest, AnUnreachableTokenServiceIsUnavailable) {
    // With a 500 from the token route the loader cannot know whether the user is signed in, so it
    // reports an error. A refused refresh token, by contrast, is a clear answer and counts as
    // signed out.
    RouteKnobs broken;
    broken.status = 500;
    fake.set_knobs("token", broken);
    EXPECT_EQ(load_organization_catalog(http, auth()), catalog_fail(CatalogError::Unavailable));
    EXPECT_EQ(load_organizations(http, auth()), catalog_fail(CatalogError::Unavailable));
    EXPECT_EQ(fake.catalog_requests(), 0u);
}

TEST_F(LoadingTest, RevisionsAreValidatedAndLowered) {
    const std::string uuid = "0A1B2C3D-4E5F-6789-ABCD-EF0123456789";
    const std::string hash(64, 'F');
    // version goes in without quotes, as a JSON number, and an empty string leaves the member out
    // altogether.
    auto revision = [&](const std::string& id, const std::string& skill, const std::string& version,
                        const std::string& content_hash) {
        return R"({"id":")" + id + R"(","skillId":")" + skill + R"(","organizationId":"o1")" +
               (version.empty() ? "" : R"(,"version":)" + version) + R"(,"contentHash":")" + content_hash +
               R"("})";
    };
    // Seven entries, of which the first four survive. Versions 0, -3 and a missing one only lose
    // the version; a bad uuid, a 63-digit hash or a skill id with a slash drops the entry. The
    // repeated uuid is no reason to drop one.
    fake.set_revisions("o1", "s1", "my-skill",
                       R"({"revisions":[)" + revision(uuid, "s1", "4", hash) + "," +
                           revision(uuid, "s1", "0", hash) + "," + revision(uuid, "s1", "-3", hash) + "," +
                           revision(uuid, "s1", "", hash) + "," + revision("not-a-uuid", "s1", "1", hash) +
                           "," + revision(uuid, "s1", "1", hash.substr(1)) + "," +
                           revision(uuid, "a/b", "1", hash) + "]}");
    // load_skill_revisions takes a bearer token instead of a CloudAuth, so the test gets one
    // straight from the fake.
    std::string token = fake.issue_access_token();
    auto by_id = load_skill_revisions(http, fake.origin(), token, "o1", "s1");
    ASSERT_TRUE(by_id.has_value());
    const std::string lower_uuid = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";
    const std::string lower_hash(64, 'f');
    const std::vector<CatalogRevision> expected = {
        {4, lower_uuid, "s1", "o1", lower_hash},
        {std::nullopt, lower_uuid, "s1", "o1", lower_hash},
        {std::nullopt, lower_uuid, "s1", "o1", lower_hash},
        {std::nullopt, lower_uuid, "s1", "o1", lower_hash},
    };
    EXPECT_EQ(*by_id, expected);
    EXPECT_EQ(load_skill_revisions(http, fake.origin(), token, "o1", "my-skill"), expected);
    // Read right after two loads, so the list holds just those: "s1" was found by id and
    // "my-skill" by slug.
    EXPECT_EQ(fake.revision_lookups(), (std::vector<std::string>{"id", "slug"}));
    // An unknown skill is Unavailable, while a token the fake never issued is Refused.
    EXPECT_EQ(load_skill_revisions(http, fake.origin(), token, "o1", "other"),
              catalog_fail(CatalogError::Unavailable));
    EXPECT_EQ(load_skill_revisions(http, fake.origin(), "stale", "o1", "s1"),
              catalog_fail(CatalogError::Refused));

    // A second answer for the skill replaces the first, under its id and its new slug.
    fake.set_revisions("o1", "s1", "renamed", R"({"revisions":[)" + revision(uuid, "s1", "7", hash) + "]}");
    const std::vector<CatalogRevision> replaced = {{7, lower_uuid, "s1", "o1", lower_hash}};
    EXPECT_EQ(load_skill_revisions(http, fake.origin(), token, "o1", "s1"), replaced);
    EXPECT_EQ(load_skill_revisions(http, fake.origin(), token, "o1", "renamed"), replaced);
    EXPECT_EQ(load_skill_revisions(http, fake.origin(), token, "o1", "my-skill"),
              catalog_fail(CatalogError::Unavailable));
}

}  // namespace
}  // namespace quenmarrow::cloud::catalog
