// The cloud library view: publishers and packs as the catalog names them, the
// skills left out, the sync status of linked skills, and one golden snapshot
// that pins every key.
#include "cloud/catalog/library_view.h"

#include <gtest/gtest.h>

namespace quenmarrow::cloud::catalog {
namespace {

using models::CloudSyncStatus;

// Lower case on purpose: the golden test feeds the same identifier in upper case and expects this
// form back.
const std::string kUuid = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";
// Parentheses are needed here: they give 64 copies of the letter, while braces would make a string
// of two characters.
const std::string kHash(64, 'a');
const std::string kOtherHash(64, 'b');

// Sets only the id and title, so each test adds just the optional fields it is about.
CloudSkill skill(const std::string& id, const std::string& title = "Title") {
    CloudSkill out;
    out.id = id;
    out.title = title;
    return out;
}

// Wraps the skills in a single organization. Its default id is the same as the default in link(),
// so the two match unless a test passes another one.
OrganizationCatalog catalog_of(std::vector<CloudSkill> skills, const std::string& organization_id = "o1") {
    CloudOrganization organization{organization_id, "Org", "org", models::OrganizationKind::Team,
                                   models::OrganizationRole::Admin};
    return OrganizationCatalog{
        "https://api.test", "tok", {OrganizationSkills{organization, std::move(skills)}}};
}

// The local id differs from the cloud id, so mixing them up would show in the snapshot. An absent
// downloaded hash stands for a skill that is linked without a recorded download, and the placement
// count of 2 is distinct from the 0 of an unlinked skill.
database::LocalCloudLink link(const std::string& cloud_skill_id, std::optional<std::string> downloaded,
                              bool drifted = false, const std::string& organization_id = "o1") {
    database::LocalCloudLink out;
    out.skill_id = "local-" + cloud_skill_id;
    out.organization_id = organization_id;
    out.cloud_skill_id = cloud_skill_id;
    out.downloaded_hash = std::move(downloaded);
    out.has_drifted_placement = drifted;
    out.placement_count = 2;
    return out;
}

TEST(LibraryView, PublishersAndPacksAsTheCatalogNamesThem) {
    // The first two skills give publisher p2 different names. The publisher list ends up with the
    // later one, trimmed to "B", while the first skill still shows its own "A".
    CloudSkill first = skill("s1");
    first.publisher = CloudPublisher{"p2", "A"};
    CloudSkill second = skill("s2");
    second.publisher = CloudPublisher{"p2", " B "};
    second.pack = CloudPack{"k1", "Pack", "p2", 3};
    // The pack belongs to p2 but the skill to p1, so pack k2 is dropped and the skill has no
    // primary pack.
    CloudSkill foreign_pack = skill("s3");
    foreign_pack.publisher = CloudPublisher{"p1", "P1"};
    foreign_pack.pack = CloudPack{"k2", "Other", "p2", 1};
    CloudSkill no_publisher = skill("s4");
    no_publisher.pack = CloudPack{"k3", "Orphan", "p2", 1};
    // A name of only spaces counts as no publisher, although the id p3 is present.
    CloudSkill blank_publisher = skill("s5");
    blank_publisher.publisher = CloudPublisher{"p3", "  "};
    // Neither the title nor the slug "---" yields a usable slug, so this skill is left out. Its
    // publisher p0 and pack k0 are still listed, which shows that they are collected apart from
    // the skills kept.
    CloudSkill no_slug = skill("s6", "\xE2\x98\x85");
    no_slug.slug = "---";
    no_slug.publisher = CloudPublisher{"p0", "Zero"};
    no_slug.pack = CloudPack{"k0", "Kept", "p0", 0};

    auto state = library_from_catalog(
        catalog_of({first, second, foreign_pack, no_publisher, blank_publisher, no_slug}), {});
    ASSERT_EQ(state.skills.size(), 5u);
    EXPECT_EQ(state.library.skill_count, 5u);
    std::vector<std::pair<std::string, std::string>> publishers;
    for (const auto& each : state.publishers) publishers.emplace_back(each.id, each.display_name);
    // The order follows the ids, not the names or the first appearance: p2 comes first in the
    // input and last here.
    EXPECT_EQ(publishers,
              (std::vector<std::pair<std::string, std::string>>{{"p0", "Zero"}, {"p1", "P1"}, {"p2", "B"}}));
    std::vector<std::string> packs;
    for (const auto& each : state.packs) packs.push_back(each.id);
    EXPECT_EQ(packs, (std::vector<std::string>{"k0", "k1"}));

    EXPECT_EQ(state.skills[0].publisher_name, "A");
    EXPECT_EQ(state.skills[1].primary_pack_id, "k1");
    EXPECT_EQ(state.skills[2].primary_pack_id, std::nullopt);
    // Positions 3 and 4 are s4 and s5, since the skills keep their input order. Without a usable
    // publisher, a skill loses its pack too and is marked as needing metadata.
    for (std::size_t unknown : {3u, 4u}) {
        const auto& each = state.skills[unknown];
        EXPECT_EQ(each.publisher_name, "Unknown Publisher");
        EXPECT_EQ(each.metadata_status, models::MetadataStatus::Required);
        EXPECT_EQ(each.publisher_id, std::nullopt);
        EXPECT_EQ(each.primary_pack_id, std::nullopt);
    }
}

TEST(LibraryView, SkillsWithUnusableIdsTitlesOrSlugsAreLeftOut) {
    // The id limit lies between the two long ones: 101 characters are rejected and 100 accepted. A
    // slash or a space also rules an id out. The two "ok" skills fail on the title, one being
    // blank and the other giving no slug.
    auto state = library_from_catalog(
        catalog_of({skill(""), skill(std::string(101, 'a')), skill("a/b"), skill("a b"), skill("ok", "  "),
                    skill("ok", "\xE2\x98\x85"), skill(std::string(100, 'a'), " Kept ")}),
        {});
    ASSERT_EQ(state.skills.size(), 1u);
    EXPECT_EQ(state.skills[0].title, "Kept");
    // The skill has no slug of its own, so it is made from the title: " Kept " is trimmed and put
    // in lower case.
    EXPECT_EQ(state.skills[0].cloud->slug, "kept");
}

TEST(LibraryView, SyncStatusFromTheFirstMatchingLink) {
    CloudSkill targeted = skill("s1");
    targeted.current_revision = CloudRevision{kUuid, 2, kHash};
    // This revision has a hash but no id, so it is no target to update to. Its link counts as
    // Downloaded even though the hashes differ.
    CloudSkill untargeted = skill("s2");
    untargeted.current_revision = CloudRevision{std::nullopt, 2, kHash};
    struct Case {
        const char* what;
        CloudSkill skill;
        std::vector<database::LocalCloudLink> links;
        CloudSyncStatus expected;
    };
    // A link counts only when both the organization and the cloud skill match. Drift is reported
    // even when the downloaded hash equals the current one, and a link without a download asks for
    // an update. With two matching links the first decides, although the second would give
    // Downloaded.
    const std::vector<Case> cases = {
        {"no link", targeted, {}, CloudSyncStatus::CloudOnly},
        {"link of another organization",
         targeted,
         {link("s1", kHash, false, "o2")},
         CloudSyncStatus::CloudOnly},
        {"same hash", targeted, {link("s1", kHash)}, CloudSyncStatus::Downloaded},
        {"other hash", targeted, {link("s1", kOtherHash)}, CloudSyncStatus::UpdateAvailable},
        {"nothing downloaded", targeted, {link("s1", std::nullopt)}, CloudSyncStatus::UpdateAvailable},
        {"drifted", targeted, {link("s1", kHash, true)}, CloudSyncStatus::LocalChanges},
        {"no target", untargeted, {link("s2", kOtherHash)}, CloudSyncStatus::Downloaded},
        {"first link wins",
         targeted,
         {link("s1", kOtherHash), link("s1", kHash)},
         CloudSyncStatus::UpdateAvailable},
    };
    for (const auto& each : cases) {
        auto state = library_from_catalog(catalog_of({each.skill}), each.links);
        ASSERT_EQ(state.skills.size(), 1u) << each.what;
        EXPECT_EQ(state.skills[0].cloud->sync_status, each.expected) << each.what;
        // The count is taken from the matching link, which always has 2 here; a link of another
        // organization must not contribute.
        EXPECT_EQ(state.skills[0].placement_count, each.expected == CloudSyncStatus::CloudOnly ? 0u : 2u)
            << each.what;
    }
}

TEST(LibraryView, GoldenSnapshotOfAFilledCatalog) {
    // The text fields are padded with spaces to show that each is trimmed in the output.
    CloudSkill full = skill("s1", " Full Skill ");
    full.slug = " full-skill ";
    full.description = " Does things ";
    full.publisher = CloudPublisher{"pub", "Publisher"};
    full.pack = CloudPack{"pack", "Pack", "pub", 4};
    full.category = " Tools ";
    full.favorite = true;
    // The repeated "codex" appears once in compatibleAgents, at the place where it first occurred.
    full.sources = {{"codex"}, {"claude"}, {"codex"}};
    // Upper-case identifier and hash come out in lower case. The link below holds the lower-case
    // hash, so the status is "downloaded" only if the case is evened out before comparing.
    full.current_revision = CloudRevision{"0A1B2C3D-4E5F-6789-ABCD-EF0123456789", 7, std::string(64, 'A')};
    // Tags are trimmed before repeats are removed, so "x" and " x " become one and the result is
    // x, y.
    full.tags = {"x", " x ", "y"};
    full.notes = "ignored here";
    full.artwork = " art-1 ";
    full.metadata_version = 3;
    // Covers the empty side: a blank description and a metadata version of 0 both become null, and
    // the missing slug is made from the title. No link is given for s2, so its status is
    // cloud_only.
    CloudSkill bare = skill("s2", "Bare");
    bare.description = "  ";
    bare.metadata_version = 0;
    auto linked = link("s1", std::string(64, 'a'));
    linked.last_synced_at = "2026-01-02T03:04:05+00:00";
    linked.pinned_revision_id = kUuid;

    auto state = library_from_catalog(catalog_of({full, bare}), {linked});
    // Comparing the written text also pins the key order and that absent values are written as
    // null, not omitted. The library's own placementCount stays 0 although the first skill reports
    // 2.
    EXPECT_EQ(
        json::write_text(state),
        R"({"library":{"rootPath":null,"status":"ready","skillCount":2,"placementCount":0,"reviewCount":0,"errorMessage":null},)"
        R"("skills":[{"id":"s1","title":"Full Skill","description":"Does things","publisherName":"Publisher",)"
        R"("currentRevisionHash":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","placementCount":2,)"
        R"("status":"managed","sourceKind":"managed","readOnly":true,)"
        R"("publisherEvidence":{"kind":"none","value":null,"source":"Cloud catalog"},"issueKind":null,)"
        R"("compatibleAgents":["codex","claude"],"metadataStatus":"ready","publisherId":"pub","primaryPackId":"pack",)"
        R"("artwork":"art-1","categories":["Tools"],"tags":["x","y"],"favorite":true,)"
        R"("cloud":{"organizationId":"o1","organizationName":"Org","organizationKind":"team","organizationRole":"admin",)"
        R"("cloudSkillId":"s1","slug":"full-skill","cloudRevisionId":"0a1b2c3d-4e5f-6789-abcd-ef0123456789",)"
        R"("cloudRevisionHash":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","cloudRevisionVersion":7,)"
        R"("cloudMetadataVersion":3,"downloadedHash":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
        R"("localSkillId":"local-s1","syncStatus":"downloaded","lastSyncedAt":"2026-01-02T03:04:05+00:00",)"
        R"("pinnedRevisionId":"0a1b2c3d-4e5f-6789-abcd-ef0123456789","previousRevision":null},"uploadStatus":"none"},)"
        R"({"id":"s2","title":"Bare","description":null,"publisherName":"Unknown Publisher","currentRevisionHash":null,)"
        R"("placementCount":0,"status":"managed","sourceKind":"managed","readOnly":true,)"
        R"("publisherEvidence":{"kind":"none","value":null,"source":"Cloud catalog"},"issueKind":null,)"
        R"("compatibleAgents":[],"metadataStatus":"required","publisherId":null,"primaryPackId":null,"artwork":null,)"
        R"("categories":[],"tags":[],"favorite":false,)"
        R"("cloud":{"organizationId":"o1","organizationName":"Org","organizationKind":"team","organizationRole":"admin",)"
        R"("cloudSkillId":"s2","slug":"bare","cloudRevisionId":null,"cloudRevisionHash":null,"cloudRevisionVersion":null,)"
        R"("cloudMetadataVersion":null,"downloadedHash":null,"localSkillId":null,"syncStatus":"cloud_only",)"
        R"("lastSyncedAt":null,"pinnedRevisionId":null,"previousRevision":null},"uploadStatus":"none"}],)"
        R"("publishers":[{"id":"pub","displayName":"Publisher","shortDescription":null,"artwork":null,"homepage":null,)"
        R"("verified":false,"provenance":"verified_cloud"}],)"
        R"("packs":[{"id":"pack","publisherId":"pub","displayName":"Pack","description":null,"artwork":null,)"
        R"("accent":null,"sortOrder":4,"provenance":"verified_cloud"}],"reviewCount":0})");
}

}  // namespace
}  // namespace quenmarrow::cloud::catalog
