// Publishers, packs and catalog metadata: provenance kept by edits, pack order,
// the member guard, which fields mark the cloud link dirty and which raise its
// generation, pack memberships, and the cloud write with a queued favourite.
#include "database/cloud_category.h"
#include "database/publishers_packs.h"
#include "database/skill_metadata.h"
#include "library_rows.h"

namespace quenmarrow::database {
namespace {

// Saves publishers, packs and skill metadata, then reads the rows back with SQL to see what was
// kept, changed or refused. The fixture gives each test one skill, two publishers and three packs.
// Tests take input() as the common starting point and alter single fields of it, and call link()
// when the outcome depends on a cloud link, its role or its dirty columns. States needed only as a
// starting point, such as a verified provenance, are written directly by SQL.
class Catalog : public LibraryRows {
protected:
    void SetUp() override {
        LibraryRows::SetUp();
        skill("s");
        // k1 and k2 belong to 'pub' and k3 to 'other', so k3 can serve as a pack of the wrong
        // publisher.
        sql("INSERT INTO publishers (id, display_name, created_at, updated_at) VALUES ('pub', 'Pub', 't', 't'),"
            "('other', 'Other', 't', 't');"
            "INSERT INTO packs (id, publisher_id, display_name, created_at, updated_at) VALUES "
            "('k1', 'pub', 'K1', 't', 't'), ('k2', 'pub', 'K2', 't', 't'), ('k3', 'other', 'K3', 't', 't')");
    }
    // The values are untidy on purpose: the name is padded, the packs are out of order and the
    // first category is blank. A save turns the name into "Name" and returns the packs as k1, k2,
    // while "Cat" is the first category that counts.
    models::SkillMetadataInput input() {
        models::SkillMetadataInput in;
        in.skill_id = "s";
        in.display_name = "  Name ";
        in.publisher_id = "pub";
        in.primary_pack_id = "k1";
        in.pack_ids = {"k2", "k1"};
        in.categories = {" ", "Cat", "Second"};
        in.tags = {"t"};
        return in;
    }
    // The role goes into the statement as it stands, so callers bring their own quotes: "'member'"
    // for a role, "NULL" for none.
    void link(const char* role) {
        sql(std::string("INSERT INTO cloud_links (skill_id, organization_id, organization_name, organization_kind, "
                        "cloud_skill_id, slug, organization_role) VALUES ('s', 'o', 'Acme Org', 'team', 'c', 'x', ") +
            role + ")");
    }
};

TEST_F(Catalog, PublishersAndPacksKeepProvenanceAndOrder) {
    // The edits below pass no provenance, so a verified value in their results can only come from
    // the stored row. A new publisher gets Local instead.
    sql("UPDATE publishers SET provenance = 'verified_cloud' WHERE id = 'pub';"
        "UPDATE packs SET provenance = 'verified_cloud', sort_order = 7 WHERE id = 'k1'");
    auto publisher = save_publisher(*db, {"pub", "  Renamed ", std::nullopt, std::nullopt, "https://x"}, "T").value();
    EXPECT_EQ(publisher.display_name, "Renamed");
    EXPECT_EQ(publisher.provenance, models::CatalogProvenance::VerifiedCloud);
    auto fresh = save_publisher(*db, {std::nullopt, "New", std::nullopt, std::nullopt, std::nullopt}, "T").value();
    EXPECT_EQ(fresh.id.size(), 36u);
    EXPECT_EQ(fresh.provenance, models::CatalogProvenance::Local);

    auto pack = save_pack(*db, {"k1", "pub", "K1", std::nullopt, std::nullopt, std::nullopt, std::nullopt}, "T").value();
    // The stored order was 7 and the edit passes none, so it falls back to 0. Unlike provenance,
    // the order is not carried over from the row.
    EXPECT_EQ(pack.sort_order, 0);
    EXPECT_EQ(pack.provenance, models::CatalogProvenance::VerifiedCloud);

    // The position in the list becomes sort_order: k2 is first and gets 0, k1 gets 1.
    ASSERT_TRUE(reorder_packs(*db, "pub", {"k2", "k1"}));
    EXPECT_EQ(rows("SELECT id, sort_order FROM packs WHERE publisher_id = 'pub' ORDER BY id"),
              (std::vector<std::string>{"k1|1", "k2|0"}));
    // The first list has the right length but names k1 twice and leaves out k2, so comparing
    // counts alone would let it through. The others lack a pack, add one of another publisher, or
    // repeat one after a complete set.
    const std::vector<std::vector<std::string>> refused = {{"k1", "k1"}, {"k1"}, {"k1", "k2", "k3"}, {"k1", "k2", "k2"}};
    for (const auto& order : refused) {
        auto result = reorder_packs(*db, "pub", order);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "Pack order must contain each publisher pack exactly once");
    }
    // The refused lists must leave the stored order as the successful call set it.
    EXPECT_EQ(rows("SELECT id, sort_order FROM packs WHERE publisher_id = 'pub' ORDER BY id"),
              (std::vector<std::string>{"k1|1", "k2|0"}));
    // A publisher without packs, here one that does not even exist, accepts the empty list, since
    // nothing is left out.
    EXPECT_TRUE(reorder_packs(*db, "nobody", {}));
    EXPECT_EQ(list_publishers(*db).value().front().display_name, "New");
}

TEST_F(Catalog, SaveStoresTheMembershipSetAndResolvesMetadataRequired) {
    // An open item of this kind is closed by the first successful save, which stamps it with the
    // time passed in.
    sql("INSERT INTO review_items (id, kind, skill_id, details_json, status, created_at) "
        "VALUES ('r', 'metadata_required', 's', '{}', 'open', 't')");
    auto saved = save_skill_metadata(*db, input(), "T").value();
    EXPECT_EQ(saved.display_name, "Name");
    EXPECT_EQ(saved.pack_ids, (std::vector<std::string>{"k1", "k2"}));
    EXPECT_EQ(saved.provenance, models::CatalogProvenance::Local);
    EXPECT_EQ(one("SELECT status, resolved_at FROM review_items"), "resolved|T");

    // The publisher stays 'pub' while the pack belongs to 'other'. The dump taken before both
    // refusals must equal the one after them, so a refused save may not leave a partial write.
    auto foreign = input();
    foreign.pack_ids = {"k3"};
    const auto before = dump();
    auto refused = save_skill_metadata(*db, foreign, "T2");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Every pack must belong to the selected publisher");
    // A pack id with no row is refused like a foreign one.
    foreign.pack_ids = {"ghost"};
    EXPECT_FALSE(save_skill_metadata(*db, foreign, "T2"));
    EXPECT_EQ(dump(), before);

    sql("UPDATE skill_catalog_metadata SET provenance = 'verified_cloud'");
    EXPECT_EQ(save_skill_metadata(*db, input(), "T3").value().provenance, models::CatalogProvenance::VerifiedCloud);
}

TEST_F(Catalog, MemberMayChangeOnlyTheFavourite) {
    link("'member'");
    auto first = save_skill_metadata(*db, input(), "T");
    ASSERT_FALSE(first);  // a first save counts as a change
    EXPECT_EQ(first.error().message(), "Managed by Acme Org. Ask an admin to change it.");

    // The role is raised for one save so that a metadata row exists, then set back. From there a
    // member's save is compared with stored values instead of counting as new.
    sql("UPDATE cloud_links SET organization_role = 'owner'");
    ASSERT_TRUE(save_skill_metadata(*db, input(), "T"));
    sql("UPDATE cloud_links SET organization_role = 'member'");
    auto favourite = input();
    favourite.favorite = true;
    EXPECT_TRUE(save_skill_metadata(*db, favourite, "T2").value().favorite);
    // The favourite was already stored by the save before, so the note is the only difference that
    // can cause this refusal.
    favourite.notes = "changed";
    EXPECT_FALSE(save_skill_metadata(*db, favourite, "T3"));
    sql("UPDATE cloud_links SET organization_role = 'admin'");
    // The same input that was refused now passes, so the role alone decides.
    EXPECT_TRUE(save_skill_metadata(*db, favourite, "T3"));
}

TEST_F(Catalog, DirtyFlagFollowsCloudFieldsAndGenerationEveryManagedField) {
    // A link without a role does not block saves the way 'member' does.
    link("NULL");
    ASSERT_TRUE(save_skill_metadata(*db, input(), "T"));
    EXPECT_EQ(one("SELECT metadata_dirty, metadata_generation FROM cloud_links"), "1|1");

    struct Edit {
        const char* name;
        void (*apply)(models::SkillMetadataInput&);
        const char* dirty_generation;  // after resetting dirty to 0 and generation to 0
    };
    // "0|0" means the save saw no managed change, "0|1" a managed change outside the cloud fields,
    // and "1|1" a change to a cloud field. Only the first non-blank category counts for the cloud:
    // replacing "Cat" marks the link dirty, while replacing "Second" or the blank before "Cat"
    // only raises the generation. "  Name " and "Name\t" both trim to "Name", so that row changes
    // nothing.
    const Edit table[] = {
        {"nothing", [](models::SkillMetadataInput&) {}, "0|0"},
        {"favourite", [](models::SkillMetadataInput& in) { in.favorite = true; }, "0|0"},
        {"long description", [](models::SkillMetadataInput& in) { in.long_description = "long"; }, "0|1"},
        {"compatible agents", [](models::SkillMetadataInput& in) { in.compatible_agents = {"codex"}; }, "0|1"},
        {"later category", [](models::SkillMetadataInput& in) { in.categories[2] = "Third"; }, "0|1"},
        {"non-primary pack", [](models::SkillMetadataInput& in) { in.pack_ids = {"k1"}; }, "0|1"},
        {"display name", [](models::SkillMetadataInput& in) { in.display_name = "Other"; }, "1|1"},
        {"first category", [](models::SkillMetadataInput& in) { in.categories[1] = "Dog"; }, "1|1"},
        {"tags", [](models::SkillMetadataInput& in) { in.tags = {}; }, "1|1"},
        {"primary pack", [](models::SkillMetadataInput& in) { in.primary_pack_id = "k2"; }, "1|1"},
        {"artwork", [](models::SkillMetadataInput& in) { in.artwork = "art"; }, "1|1"},
        {"short description", [](models::SkillMetadataInput& in) { in.short_description = "short"; }, "1|1"},
        {"notes", [](models::SkillMetadataInput& in) { in.notes = "note"; }, "1|1"},
        {"publisher",
         [](models::SkillMetadataInput& in) {
             // The packs have to move with the publisher, because a save refuses packs of another
             // one. k3 is the only pack that 'other' has.
             in.publisher_id = "other";
             in.primary_pack_id = "k3";
             in.pack_ids.clear();
         },
         "1|1"},
        {"blank category before the first", [](models::SkillMetadataInput& in) { in.categories[0] = ""; }, "0|1"},
        {"display name only re-spaced", [](models::SkillMetadataInput& in) { in.display_name = "Name\t"; }, "0|0"},
    };
    for (const auto& edit : table) {
        SCOPED_TRACE(edit.name);
        // Saving the plain input first undoes the edit of the previous row, and the reset then
        // clears what that save did to the link. Without both steps a row's result would depend on
        // the rows before it.
        ASSERT_TRUE(save_skill_metadata(*db, input(), "T"));
        sql("UPDATE cloud_links SET metadata_dirty = 0, metadata_generation = 0");
        auto changed = input();
        edit.apply(changed);
        ASSERT_TRUE(save_skill_metadata(*db, changed, "T"));
        EXPECT_EQ(one("SELECT metadata_dirty, metadata_generation FROM cloud_links"), edit.dirty_generation);
    }
}

TEST(ProvenanceFromString, Table) {
    using models::CatalogProvenance;
    // The match is exact, including case: "Bundled" and the empty text are not recognised and fall
    // back to Local.
    const std::pair<const char*, CatalogProvenance> table[] = {
        {"verified_cloud", CatalogProvenance::VerifiedCloud}, {"bundled", CatalogProvenance::Bundled},
        {"local", CatalogProvenance::Local},                  {"Bundled", CatalogProvenance::Local},
        {"", CatalogProvenance::Local},
    };
    for (const auto& [text, provenance] : table) EXPECT_EQ(provenance_from_string(text), provenance) << text;
}

TEST_F(Catalog, CloudCategoryIsTheFirstNonBlankCutTo80Characters) {
    EXPECT_EQ(cloud_category({}), std::nullopt);
    // U+3000 is the ideographic space, so blank covers more than ASCII white space.
    EXPECT_EQ(cloud_category({" ", "\u3000"}), std::nullopt);
    EXPECT_EQ(cloud_category({"", "  Tools  ", "x"}), "Tools");
    EXPECT_EQ(cloud_category({std::string(81, 'a')}), std::string(80, 'a'));
    std::string accented;
    // Each accented letter takes two bytes in UTF-8. 81 of them are 162 bytes, and the cut to 80
    // characters leaves 160; a cut by bytes would keep only 40 letters.
    for (int i = 0; i < 81; ++i) accented += "\xc3\xa9";
    EXPECT_EQ(cloud_category({accented}), accented.substr(0, 160));
}

TEST_F(Catalog, CloudWriteFilesUnderTheCloudPublisherAndKeepsAQueuedFavourite) {
    ASSERT_TRUE(save_skill_metadata(*db, input(), "T"));
    // The queued row stands for a favourite not yet sent. While it exists, the stored 1 must win
    // over the false that the cloud source brings.
    sql("INSERT INTO cloud_favorite_outbox (skill_id, favorite, updated_at, generation) VALUES ('s', 1, 't', 1);"
        "UPDATE skill_catalog_metadata SET favorite = 1, long_description = 'keep'");
    models::CloudImportSource source;
    source.favorite = false;
    source.categories = {"c"};
    ASSERT_TRUE(write_cloud_metadata(db->connection(), "s", "Cloud Name", "short", source, "T2"));
    EXPECT_EQ(one("SELECT display_name, publisher_id, primary_pack_id, favorite, long_description, provenance "
                  "FROM skill_catalog_metadata"),
              "Cloud Name|cloud-unknown-publisher|NULL|1|keep|verified_cloud");
    EXPECT_EQ(one("SELECT display_name, provenance FROM publishers WHERE id = 'cloud-unknown-publisher'"),
              "Unknown Publisher|verified_cloud");
    EXPECT_EQ(one("SELECT COUNT(*) FROM skill_pack_memberships"), "0");

    // With the queue empty, the same false from the source is now stored.
    sql("DELETE FROM cloud_favorite_outbox");
    source.publisher = models::CloudImportPublisher{"cp", "Cloud Pub"};
    // k1 already belongs to 'pub' while the source names the publisher 'cp'. The skill moves to
    // 'cp', but the pack only takes the new name and order.
    source.pack = models::CloudImportPack{"k1", "Cloud Pack", 4};
    ASSERT_TRUE(write_cloud_metadata(db->connection(), "s", "Cloud Name", std::nullopt, source, "T3"));
    EXPECT_EQ(one("SELECT publisher_id, primary_pack_id, favorite FROM skill_catalog_metadata"), "cp|k1|0");
    // An existing pack keeps its publisher.
    EXPECT_EQ(one("SELECT publisher_id, display_name, sort_order FROM packs WHERE id = 'k1'"), "pub|Cloud Pack|4");
    EXPECT_EQ(rows("SELECT pack_id FROM skill_pack_memberships"), std::vector<std::string>{"k1"});

    // The stored tags are no longer valid JSON; reading must fail instead of giving an empty list.
    sql("UPDATE skill_catalog_metadata SET tags_json = 'oops'");
    EXPECT_FALSE(skill_metadata(*db, "s"));
}

}  // namespace
}  // namespace quenmarrow::database
