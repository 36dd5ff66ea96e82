// The pure comparison of cloud links with the catalog: what each link yields
// as a seen revision, a pending update and metadata work, case by case.
#include <gtest/gtest.h>

#include "cloud/sync/metadata_snapshots.h"
#include "cloud/sync/update_check.h"
#include "json/json.h"

namespace quenmarrow::cloud::sync {
namespace {

// The offered and downloaded hashes differ, so skill() compared with link() yields a pending
// update unless a test changes one of them.
const std::string kOffered(64, 'b');
const std::string kDownloaded(64, 'a');
const std::string kRevision = "00000000-0000-4000-8000-000000000002";

// By default the entry has no metadata version and offers version 2 of kOffered. Passing false for
// with_revision leaves current_revision unset while the entry itself still matches, which
// separates "no revision" from "no such skill".
catalog::CloudSkill skill(std::optional<std::int64_t> metadata_version = std::nullopt,
                          bool with_revision = true) {
    catalog::CloudSkill s;
    s.id = "c1";
    s.slug = "c1";
    s.title = "T";
    s.metadata_version = metadata_version;
    if (with_revision) s.current_revision = catalog::CloudRevision{kRevision, 2, kOffered};
    return s;
}

// The default organization id is the one link() carries, so the two match without further setup.
// The skills keep the order they are given in, which the first-match test depends on.
catalog::OrganizationCatalog catalog_with(std::vector<catalog::CloudSkill> skills,
                                          std::string organization = "o1") {
    catalog::OrganizationCatalog c;
    c.api_origin = "https://127.0.0.1:1";
    c.access_token = "token";
    catalog::OrganizationSkills entry;
    entry.organization = catalog::CloudOrganization{
        organization, "Org", "org", models::OrganizationKind::Team, models::OrganizationRole::Admin};
    entry.skills = std::move(skills);
    c.organizations.push_back(std::move(entry));
    return c;
}

// A clean link of c1 whose local metadata equals the catalog's "T".
database::LocalCloudLink link() {
    database::LocalCloudLink l;
    l.skill_id = "s1";
    l.organization_id = "o1";
    l.cloud_skill_id = "c1";
    l.slug = "c1";
    l.downloaded_hash = kDownloaded;
    l.title = "T";
    // The Metadata test expects this number back in the update, so both places have to change
    // together.
    l.metadata_generation = 7;
    return l;
}

// Puts the skill into the default organization, so a test that needs other organizations, several
// skills or several links calls compare_links itself.
UpdateCheck compare(const catalog::CloudSkill& s, const database::LocalCloudLink& l) {
    return compare_links(catalog_with({s}), {l});
}

// A link is looked up by organization and cloud skill together. Each link here gets one of the two
// right, o2 with c1 and then o1 with c2, so a lookup by a single id would wrongly find the entry.
TEST(CompareLinks, AMissingCatalogEntryYieldsNothing) {
    auto other_organization = link();
    other_organization.organization_id = "o2";
    auto other_skill = link();
    other_skill.cloud_skill_id = "c2";
    for (const auto& l : {other_organization, other_skill}) {
        auto dirty = l;
        // The dirty copy goes in beside the clean one because the two take different paths through
        // the metadata comparison. With catalog version 5 and nothing stored, a matched clean link
        // would give an update, so the empty lists show that the lookup failed.
        dirty.metadata_dirty = true;
        auto check = compare_links(catalog_with({skill(5)}), {l, dirty});
        EXPECT_TRUE(check.seen.empty());
        EXPECT_TRUE(check.pending.empty());
        EXPECT_TRUE(check.metadata_updates.empty());
        EXPECT_TRUE(check.own_writes.empty());
        EXPECT_TRUE(check.conflicts.empty());
    }
}

TEST(CompareLinks, EmptyInputsStillCarryTheTime) {
    // One side is empty at a time: first a catalog without links, then a link without
    // organizations. Both still have to report when the check ran.
    auto none = compare_links(catalog_with({skill()}), {});
    catalog::OrganizationCatalog no_organizations;
    auto nothing = compare_links(no_organizations, {link()});
    for (const auto& check : {none, nothing}) {
        EXPECT_FALSE(check.checked_at.empty());
        EXPECT_TRUE(check.seen.empty() && check.pending.empty() && check.metadata_updates.empty());
        EXPECT_EQ(check.reviews_changed + check.metadata_applied + check.favorites_changed, 0u);
    }
}

TEST(CompareLinks, Revisions) {
    // No revision for this device: nothing seen or pending, the metadata still compared.
    auto l = link();
    // Catalog version 2 over stored version 1 makes a metadata update due. That update proves the
    // entry was matched, so the empty seen and pending lists come from the absent revision alone.
    l.cloud_metadata_version = 1;
    auto check = compare(skill(2, false), l);
    EXPECT_TRUE(check.seen.empty());
    EXPECT_TRUE(check.pending.empty());
    ASSERT_EQ(check.metadata_updates.size(), 1u);
    // Without a revision the source carries an empty id, so code reading it must not take the
    // field as proof that a revision exists.
    EXPECT_EQ(check.metadata_updates[0].source.cloud_revision_id, "");

    // Already downloaded, even pinned: seen, not pending.
    l = link();
    // The downloaded hash now equals the offered one, and that equality has to settle the matter
    // before the pin is considered, or an up-to-date skill would show as held.
    l.downloaded_hash = kOffered;
    l.pinned_revision_id = "pin";
    check = compare(skill(), l);
    ASSERT_EQ(check.seen.size(), 1u);
    EXPECT_EQ(check.seen[0], (SeenRevision{"s1", kRevision, kOffered, 2}));
    EXPECT_TRUE(check.pending.empty());

    // Pinned and offered another: held for the pin.
    l.downloaded_hash = kDownloaded;
    // The link is still pinned from the step above and only its downloaded hash went back, so the
    // hold comes from the pin together with a differing hash.
    check = compare(skill(), l);
    ASSERT_EQ(check.pending.size(), 1u);
    EXPECT_TRUE(check.pending[0].held);
    EXPECT_EQ(check.pending[0].hold_reason, "pinned");
    EXPECT_EQ(check.pending[0].pinned_revision_id, "pin");
    EXPECT_FALSE(check.pending[0].consented_name);

    // Never downloaded.
    l = link();
    // With nothing downloaded there is no earlier hash or version to report, so the item holds
    // only the offered hash and version 2. A missing download counts as different from the offer,
    // not as an error.
    l.downloaded_hash.reset();
    check = compare(skill(), l);
    ASSERT_EQ(check.pending.size(), 1u);
    EXPECT_FALSE(check.pending[0].held);
    EXPECT_EQ(check.pending[0].item,
              (models::CloudUpdateItem{"c1", "c1", "s1", std::nullopt, kOffered, std::nullopt, 2}));
    EXPECT_EQ(check.pending[0].request.target, (catalog::TargetRevision{2, kRevision, kOffered}));
    EXPECT_EQ(check.pending[0].request.organization.id, "o1");
    EXPECT_EQ(check.pending[0].request.skill.id, "c1");
}

// The recorded version is reported only if the recorded hash equals the downloaded one. Hash
// kDownloaded with version 3 gives 3, while a hash of 64 c's with version 3 gives none, because
// that 3 describes a revision other than the one on disk.
TEST(CompareLinks, FromVersionOnlyWhenTheRecordedRevisionIsTheDownloadedOne) {
    struct Case {
        std::optional<std::string> revision_hash;
        std::optional<std::int64_t> revision_version;
        std::optional<std::int64_t> from_version;
    };
    const Case cases[] = {
        {kDownloaded, 3, 3},
        {std::string(64, 'c'), 3, std::nullopt},
        {kDownloaded, std::nullopt, std::nullopt},
        {std::nullopt, 3, std::nullopt},
    };
    for (const auto& c : cases) {
        auto l = link();
        l.cloud_revision_hash = c.revision_hash;
        l.cloud_revision_version = c.revision_version;
        auto check = compare(skill(), l);
        ASSERT_EQ(check.pending.size(), 1u);
        EXPECT_EQ(check.pending[0].item.from_version, c.from_version) << c.revision_hash.value_or("-");
        // The starting hash comes from the download itself, so it is present even in the rows
        // where the version is unknown.
        EXPECT_EQ(check.pending[0].item.from_hash, kDownloaded);
    }
}

// Equal versions yield nothing, even for a dirty link with another title. A newer catalog version
// updates a clean link, and also a dirty one whose values already equal the cloud's. Only a dirty
// link that differs from a newer version, with no attempt to explain it, becomes a conflict.
TEST(CompareLinks, Metadata) {
    enum class Out { none, update, conflict };
    struct Case {
        const char* name;
        std::optional<std::int64_t> catalog_version, stored_version;
        bool dirty;
        std::string local_title;
        std::optional<std::string> attempts;
        Out out;
    };
    // In the rows without a usable version, dirtiness decides: a clean link with another title is
    // left alone, while a dirty one that differs gets an update. A conflict needs a version, so
    // these rows never expect one. Unreadable attempts count the same as having none.
    const Case cases[] = {
        {"v 3, stored 3, dirty", 3, 3, true, "Mine", std::nullopt, Out::none},
        {"v absent, clean", std::nullopt, std::nullopt, false, "Mine", std::nullopt, Out::none},
        {"v 0, dirty, differs", 0, std::nullopt, true, "Mine", std::nullopt, Out::update},
        {"v absent, dirty, differs", std::nullopt, 2, true, "Mine", std::nullopt, Out::update},
        {"v 5, stored 3, clean", 5, 3, false, "Mine", std::nullopt, Out::update},
        {"v 5, never stored, clean", 5, std::nullopt, false, "Mine", std::nullopt, Out::update},
        {"v 5, dirty, all equal", 5, 3, true, "T", std::nullopt, Out::update},
        {"v 5, dirty, differs, no attempts", 5, 3, true, "Mine", std::nullopt, Out::conflict},
        {"v 5, dirty, differs, unreadable attempts", 5, 3, true, "Mine", "x", Out::conflict},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto l = link();
        l.cloud_metadata_version = c.stored_version;
        l.metadata_dirty = c.dirty;
        l.title = c.local_title;
        l.metadata_attempts_json = c.attempts;
        auto check = compare(skill(c.catalog_version), l);
        EXPECT_TRUE(check.own_writes.empty());
        EXPECT_EQ(check.metadata_updates.size(), c.out == Out::update ? 1u : 0u);
        EXPECT_EQ(check.conflicts.size(), c.out == Out::conflict ? 1u : 0u);
        // A catalog version below 1 counts as absent, so the row with version 0 expects an update
        // whose source has no version rather than a stored 0.
        const std::optional<std::int64_t> version =
            c.catalog_version && *c.catalog_version >= 1 ? c.catalog_version : std::nullopt;
        if (c.out == Out::update) {
            const auto& update = check.metadata_updates[0];
            EXPECT_EQ(update.skill_id, "s1");
            EXPECT_EQ(update.title, "T");
            EXPECT_EQ(update.metadata_generation, 7);
            EXPECT_EQ(update.source.metadata_version, version);
            EXPECT_EQ(update.source.cloud_revision_id, kRevision);
        }
        if (c.out == Out::conflict) {
            const auto& conflict = check.conflicts[0];
            EXPECT_EQ(conflict.skill_id, "s1");
            EXPECT_EQ(conflict.cloud_metadata_version, 5);
            // The comparison leaves the generation unset in the conflict's cloud_apply. Conflicts
            // built by conflicts_for_stale_metadata differ here, as they carry the link's
            // generation.
            EXPECT_FALSE(conflict.cloud_apply.metadata_generation);
            EXPECT_EQ(conflict.local.title, "Mine");
            EXPECT_EQ(conflict.cloud.title, "T");
        }
        // The revision is compared whatever the metadata did.
        EXPECT_EQ(check.seen.size(), 1u);
    }
}

// The catalog is at 5 with the title "Pushed", and both attempts pushed that title expecting
// version 4. Generation 6 beats 4, so the newest match is reported. The link was edited again
// since, so without a recognised attempt the same input would be a conflict.
TEST(CompareLinks, TheNewestMatchingAttemptIsTheOwnWrite) {
    auto s = skill(5);
    s.title = "Pushed";
    auto l = link();
    l.cloud_metadata_version = 4;
    l.metadata_dirty = true;
    l.title = "Edited again";
    models::MetadataAttempt first, second;
    first.generation = 4;
    second.generation = 6;
    first.expected_version = second.expected_version = 4;
    first.snapshot.title = second.snapshot.title = "Pushed";
    l.metadata_attempts_json = json::write_text(std::vector{first, second});
    auto check = compare(s, l);
    ASSERT_EQ(check.own_writes.size(), 1u);
    EXPECT_EQ(check.own_writes[0], (OwnMetadataWrite{"s1", 5, 6}));
    EXPECT_TRUE(check.metadata_updates.empty());
    EXPECT_TRUE(check.conflicts.empty());
}

// Version 5 over stored 3 would make an update due, so only the title of spaces can be what stops
// it. The entry still counts for its revision, even with the slug unset as well.
TEST(CompareLinks, ABlankTitleSkipsOnlyTheMetadata) {
    auto s = skill(5);
    s.title = "   ";
    s.slug.reset();
    auto l = link();
    l.cloud_metadata_version = 3;
    auto check = compare(s, l);
    EXPECT_TRUE(check.metadata_updates.empty());
    EXPECT_TRUE(check.conflicts.empty());
    EXPECT_EQ(check.seen.size(), 1u);
    EXPECT_EQ(check.pending.size(), 1u);
}

// The same skill id appears twice in one organization, and the organization appears twice in the
// catalog. The later entries offer hashes of e's and f's, so a lookup that let a later one
// overwrite the first would show up in to_hash.
TEST(CompareLinks, TheFirstMatchWinsAsInCatalogOrder) {
    auto c = catalog_with({skill(), skill()});
    c.organizations[0].skills[1].current_revision->content_hash = std::string(64, 'e');
    // This is a copy, so changing its hash leaves the first organization alone, and growing the
    // vector below cannot invalidate it.
    auto twin = c.organizations[0];
    twin.skills[0].current_revision->content_hash = std::string(64, 'f');
    c.organizations.push_back(twin);
    auto check = compare_links(c, {link(), link()});
    // Two identical links give two pending updates, so links are not merged.
    ASSERT_EQ(check.pending.size(), 2u);
    for (const auto& update : check.pending) EXPECT_EQ(update.item.to_hash, kOffered);
}

}  // namespace
}  // namespace quenmarrow::cloud::sync
