// Cloud links: an import over an installed revision records the previous one,
// the pin rules, metadata kept while a conflict is open, the update-review
// rule, update checks as a table, reconciliation with installed content, and
// restores.
#include "database/cloud_links.h"
#include "library_rows.h"

namespace quenmarrow::database {
namespace {

// Fixture for cloud links over a library that starts with one skill, s. Tests import through
// apply_cloud_import, use raw SQL to put the link into states of their own, then call the function
// under test and compare rows as text, with columns joined by a bar and SQL null printed as NULL.
class CloudLinks : public LibraryRows {
protected:
    void SetUp() override {
        LibraryRows::SetUp();
        // Row s has to be there before a test starts, because the import helper names it without
        // creating it.
        skill("s");
    }
    // The organization and cloud skill ids are fixed, so repeated imports land on the same link
    // and only the revision and its version differ. Tests adjust the returned value for the other
    // fields, such as the chosen flag.
    models::CloudImportSource source(std::string revision, std::optional<std::int64_t> version) {
        models::CloudImportSource s;
        s.organization_id = "org";
        s.organization_name = "Org";
        s.organization_kind = models::OrganizationKind::Team;
        s.organization_role = models::OrganizationRole::Admin;
        s.cloud_skill_id = "cs";
        s.slug = "slug";
        s.cloud_revision_id = std::move(revision);
        s.cloud_revision_version = version;
        s.publisher = models::CloudImportPublisher{"cp", "Cloud Pub"};
        s.tags = {"t"};
        s.metadata_version = 3;
        return s;
    }
    // A failed assertion in here leaves only the helper, not the calling test, which carries on
    // with its next line. The hash is pasted into SQL, so it must not contain a quote.
    void import(const std::string& hash, const models::CloudImportSource& s, const char* time = "T") {
        auto done = apply_cloud_import(*db, "s", "Title", std::nullopt, hash, s, time);
        ASSERT_TRUE(done) << done.error().message();
        // Makes the imported content the skill's current one, so that the next import runs over an
        // installed revision. There is no WHERE clause, so other skills in the table would get the
        // same hash.
        sql("UPDATE skills SET current_revision_hash = '" + hash + "'");
    }
    // Reads without a WHERE clause, so it only gives a clear answer while cloud_links holds a
    // single row.
    std::string link(const char* columns) { return one(std::string("SELECT ") + columns + " FROM cloud_links"); }
};

TEST_F(CloudLinks, ImportingBOverARecordsAAsThePreviousRevision) {
    import("hA", source("rA", 1));
    // With nothing installed before, the one hash fills both the cloud and the downloaded column,
    // and the previous revision stays null.
    EXPECT_EQ(link("cloud_revision_id, cloud_revision_hash, downloaded_hash, organization_kind, organization_role, "
                   "previous_revision_hash, pinned_revision_id, metadata_dirty, cloud_metadata_version"),
              "rA|hA|hA|team|admin|NULL|NULL|0|3");
    // The coordinate is built from the organization id and the cloud skill id, not from the slug
    // or the revision, so it stays the same across revisions.
    EXPECT_EQ(one("SELECT source_kind, source_coordinate, source_revision, observations_json FROM artifact_sources"),
              "cloud|cloud:org/cs|rA|{\"presentationAuthority\":false}");
    EXPECT_EQ(one("SELECT display_name, publisher_id, provenance FROM skill_catalog_metadata"),
              "Title|cp|verified_cloud");

    import("hB", source("rB", 2));
    // The previous hash, id and version move together: hA, rA and 1 are what the link held before
    // hB came in.
    EXPECT_EQ(link("downloaded_hash, previous_revision_hash, previous_revision_id, previous_revision_version"),
              "hB|hA|rA|1");
    import("hB", source("rB", 2));
    // Importing hB over hB must not count as a change. If it did, hB would become its own previous
    // revision and the way back to hA would be lost.
    EXPECT_EQ(link("previous_revision_hash, previous_revision_id"), "hA|rA");
    // Installs are kept by content hash, so three imports of two contents leave two rows.
    EXPECT_EQ(rows("SELECT content_hash, cloud_revision_id FROM cloud_revision_installs ORDER BY content_hash"),
              (std::vector<std::string>{"hA|rA", "hB|rB"}));
    EXPECT_EQ(one("SELECT COUNT(*) FROM artifact_sources"), "1");
}

TEST_F(CloudLinks, OnlyAChosenRevisionThatIsNotTheCurrentTargetPins) {
    // All four combinations are listed: a pin needs a chosen revision and a target that is not
    // current, and the other three end with null.
    const struct {
        bool chosen, current_target;
        const char* pinned;
    } table[] = {{true, false, "r"}, {true, true, "NULL"}, {false, false, "NULL"}, {false, true, "NULL"}};
    for (const auto& row : table) {
        // Seeds an old pin so that null proves the import cleared it. In the first round there is
        // no link yet and this changes nothing.
        sql("UPDATE cloud_links SET pinned_revision_id = 'old'");
        auto s = source("r", 1);
        s.chosen_revision = row.chosen;
        s.current_target = row.current_target;
        import("h", s);
        EXPECT_EQ(link("pinned_revision_id"), row.pinned) << row.chosen << row.current_target;
    }
}

TEST_F(CloudLinks, OpenConflictOrDirtyLinkKeepsTheLocalMetadata) {
    import("hA", source("rA", 1));
    // Version 5 differs from both the 3 of the first import and the 9 of the next, so the check
    // can tell a kept value from a rewritten one.
    sql("UPDATE skill_catalog_metadata SET display_name = 'Mine'; UPDATE cloud_links SET cloud_metadata_version = 5");
    sql("INSERT INTO review_items (id, kind, skill_id, details_json, status, created_at) "
        "VALUES ('c', 'metadata_conflict', 's', '{}', 'open', 't')");
    auto s = source("rB", 2);
    s.metadata_version = 9;
    // An import that brings no role must leave the stored one, here admin, in place.
    s.organization_role.reset();
    import("hB", s);
    EXPECT_EQ(one("SELECT display_name FROM skill_catalog_metadata"), "Mine");
    // The dirty flag is 0 here, so the open conflict alone is enough to keep the local name and
    // version 5.
    EXPECT_EQ(link("cloud_metadata_version, metadata_dirty, organization_role"), "5|0|admin");

    // Now the reverse: no open conflict, but a dirty link, which must protect the metadata by
    // itself.
    sql("UPDATE review_items SET status = 'resolved'; UPDATE cloud_links SET metadata_dirty = 1");
    import("hC", s);
    EXPECT_EQ(one("SELECT display_name FROM skill_catalog_metadata"), "Mine");
    EXPECT_EQ(link("cloud_metadata_version, metadata_dirty"), "5|1");

    // With both reasons gone, the same source finally brings in its title and version 9.
    sql("UPDATE cloud_links SET metadata_dirty = 0");
    import("hD", s);
    EXPECT_EQ(one("SELECT display_name FROM skill_catalog_metadata"), "Title");
    EXPECT_EQ(link("cloud_metadata_version, metadata_dirty"), "9|0");
}

TEST_F(CloudLinks, ImportResolvesUpdateReviewsExceptAnotherChosenRevision) {
    // Only the entry named other survives: its choice is hX and rX while the import is hA and rA.
    // A missing flag, a false flag and unreadable details all count as no choice, and the
    // metadata_required item is closed as well.
    sql(R"sql(INSERT INTO review_items (id, kind, skill_id, details_json, status, created_at) VALUES
        ('plain', 'update_review', 's', '{"chosenRevision":false}', 'open', 't'),
        ('absent', 'update_review', 's', '{}', 'open', 't'),
        ('other', 'update_review', 's', '{"chosenRevision":true,"candidate":{"contentHash":"hX","revisionId":"rX"}}', 'open', 't'),
        ('this', 'update_review', 's', '{"chosenRevision":true,"candidate":{"contentHash":"hA","revisionId":"rA"}}', 'open', 't'),
        ('broken', 'update_review', 's', 'not json', 'open', 't'),
        ('required', 'metadata_required', 's', '{}', 'open', 't'))sql");
    import("hA", source("rA", 1), "T9");
    EXPECT_EQ(rows("SELECT id FROM review_items WHERE status = 'open'"), std::vector<std::string>{"other"});
    // T9 is the time given to the import, so five of the six items were closed by it and carry its
    // time.
    EXPECT_EQ(one("SELECT COUNT(*) FROM review_items WHERE resolved_at = 'T9'"), "5");
}

TEST_F(CloudLinks, AFailedImportLeavesNothingBehind) {
    import("hA", source("rA", 1));
    // Taken before t exists, so t must be deleted again before the dumps can be equal.
    const auto before = dump();
    skill("t");
    // Another skill already holds this cloud skill's link: the unique pair refuses.
    auto refused = apply_cloud_import(*db, "t", "Other", std::nullopt, "hZ", source("rZ", 4), "T2");
    ASSERT_FALSE(refused);
    sql("DELETE FROM skills WHERE id = 't'");
    EXPECT_EQ(dump(), before);
}

TEST_F(CloudLinks, UpdateCheckTable) {
    struct Case {
        const char* name;
        // Downloaded, pinned and version are pasted into the INSERT as they stand, so text carries
        // its own quotes and null is spelled NULL.
        const char* downloaded;  // SQL literal
        const char* pinned;
        const char* version;
        std::string observed_id;
        std::string observed_hash;
        std::optional<std::int64_t> observed_version;
        const char* expected;  // id|hash|version
    };
    // The link starts at r1 with h1. For an unpinned link whose downloaded content is seen again,
    // version 5 is a floor: 6 and 5 move it, 4 does not. Without an observed version, another id
    // is ignored and the same id keeps 5. Different content, no download or no recorded version
    // lifts the floor.
    const Case table[] = {
        {"pinned holding the content keeps", "'h1'", "'r1'", "5", "r9", "h1", 9, "r1|h1|5"},
        {"pinned elsewhere moves", "'h0'", "'r1'", "5", "r9", "h9", 9, "r9|h9|9"},
        {"higher version moves", "'h1'", "NULL", "5", "r9", "h1", 6, "r9|h1|6"},
        {"equal version moves", "'h1'", "NULL", "5", "r9", "h1", 5, "r9|h1|5"},
        {"lower version of downloaded stays", "'h1'", "NULL", "5", "r0", "h1", 4, "r1|h1|5"},
        {"other id without version stays", "'h1'", "NULL", "5", "r0", "h1", std::nullopt, "r1|h1|5"},
        {"same id without version keeps version", "'h1'", "NULL", "5", "r1", "h1", std::nullopt, "r1|h1|5"},
        {"lower version of new content moves", "'h1'", "NULL", "5", "r0", "h0", 4, "r0|h0|4"},
        {"nothing downloaded moves", "NULL", "NULL", "5", "r0", "h1", 2, "r0|h1|2"},
        {"no recorded version moves", "'h1'", "NULL", "NULL", "r0", "h1", std::nullopt, "r0|h1|NULL"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        // The check updates the link in place, so each case needs a fresh one.
        sql("DELETE FROM cloud_links");
        sql(std::string("INSERT INTO cloud_links (skill_id, organization_id, organization_name, organization_kind, "
                        "cloud_skill_id, slug, cloud_revision_id, cloud_revision_hash, cloud_revision_version, "
                        "downloaded_hash, pinned_revision_id) VALUES ('s', 'o', 'O', 'team', 'c', 'x', 'r1', 'h1', ") +
            row.version + ", " + row.downloaded + ", " + row.pinned + ")");
        ASSERT_TRUE(record_cloud_check(*db, {"s", row.observed_id, row.observed_hash, row.observed_version, "TS"}));
        EXPECT_EQ(link("cloud_revision_id, cloud_revision_hash, cloud_revision_version"), row.expected);
        // The sync time is written even in the cases where the revision stays.
        EXPECT_EQ(link("last_synced_at"), "TS");
    }
    // A check for a skill without a link succeeds rather than reporting an error.
    ASSERT_TRUE(record_cloud_check(*db, {"nobody", "r", "h", 1, "T"}));
}

TEST_F(CloudLinks, ReconcileMovesOnlyOntoInstalledContentAndRecordsTheInstall) {
    import("hA", source("rA", 5));
    // Guarded: a lower version is refused; unguarded it is taken.
    EXPECT_FALSE(reconcile_installed_cloud_revision(*db, {"s", "rOld", "hA", 3, "T2"}, true).value());
    // The content is not installed, so neither version 9 nor the missing guard helps.
    EXPECT_FALSE(reconcile_installed_cloud_revision(*db, {"s", "rX", "hOther", 9, "T2"}, false).value());
    EXPECT_TRUE(reconcile_installed_cloud_revision(*db, {"s", "rOld", "hA", 3, "T2"}, false).value());
    EXPECT_EQ(link("cloud_revision_id, cloud_revision_version, last_synced_at"), "rOld|3|T2");
    // The install record for hA follows the link to rOld, replacing what the import wrote.
    EXPECT_EQ(one("SELECT cloud_revision_id, cloud_revision_version, installed_at FROM cloud_revision_installs"),
              "rOld|3|T2");
    EXPECT_EQ(cloud_revision_install(*db, "s", "hA").value(), (CloudRevisionInstall{"rOld", 3}));
    EXPECT_FALSE(cloud_revision_install(*db, "s", "hZ").value());
}

TEST_F(CloudLinks, ReconcileThatCannotRecordTheInstallLeavesTheLinkAsItWas) {
    import("hA", source("rA", 5));
    // Created after the import, which has to record its own install; only the reconcile runs into
    // it.
    sql("CREATE TRIGGER refuse_install BEFORE INSERT ON cloud_revision_installs "
        "BEGIN SELECT RAISE(ABORT, 'install refused'); END");
    const auto before = dump();
    auto failed = reconcile_installed_cloud_revision(*db, {"s", "rNew", "hA", 6, "T2"}, true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "install refused");
    EXPECT_EQ(dump(), before);
    // The failed call must also end its transaction, or later writes on this connection would join
    // it.
    EXPECT_FALSE(db->connection().in_transaction());
}

TEST_F(CloudLinks, PointersAndContentChecks) {
    import("hA", source("rA", 5));
    EXPECT_TRUE(cloud_link_has_content(*db, "s", "hA").value());
    EXPECT_FALSE(cloud_link_has_content(*db, "s", "hB").value());
    auto pointer = installed_cloud_pointer(*db, "org", "cs").value();
    ASSERT_TRUE(pointer);
    EXPECT_EQ(pointer->skill_id, "s");
    EXPECT_EQ(pointer->cloud_revision_version, 5);
    EXPECT_FALSE(installed_cloud_pointer(*db, "org", "other").value());
    // The installed version is 5, so the answer is yes against 4 but no against an equal 5. A
    // missing version or other content also gives no, since there is nothing to compare.
    EXPECT_TRUE(installed_revision_is_newer_same_content(*db, "org", "cs", "hA", 4).value());
    EXPECT_FALSE(installed_revision_is_newer_same_content(*db, "org", "cs", "hA", 5).value());
    EXPECT_FALSE(installed_revision_is_newer_same_content(*db, "org", "cs", "hA", std::nullopt).value());
    EXPECT_FALSE(installed_revision_is_newer_same_content(*db, "org", "cs", "hB", 4).value());

    // This publisher id stands for an unknown publisher: although its row has the name U, the link
    // must report no publisher name.
    sql("INSERT INTO publishers (id, display_name, created_at, updated_at) VALUES ('cloud-unknown-publisher', 'U', 't', 't');"
        "UPDATE skill_catalog_metadata SET publisher_id = 'cloud-unknown-publisher'");
    auto local = local_cloud_link(*db, "org", "cs").value();
    ASSERT_TRUE(local);
    EXPECT_EQ(local->publisher_name, std::nullopt);
    EXPECT_EQ(local->tags, std::vector<std::string>{"t"});
    EXPECT_EQ(local->organization_role, models::OrganizationRole::Admin);
    EXPECT_FALSE(local_cloud_link(*db, "org", "nope").value());
}

TEST_F(CloudLinks, RestorePinsTheRestoredRevisionAndNeedsALink) {
    // No import has run yet, so there is no link to move back.
    auto refused = record_cloud_restore(*db, "s", "hA", "rA", "T");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Only downloaded skills can be rolled back");
    import("hA", source("rA", 1));
    import("hB", source("rB", 2));
    ASSERT_TRUE(record_cloud_restore(*db, "s", "hA", "rA", "TR"));
    // Going back from hB to hA pins rA and clears the previous revision, which was hA itself and
    // would otherwise point at the content now in place.
    EXPECT_EQ(link("downloaded_hash, downloaded_at, pinned_revision_id, previous_revision_hash"), "hA|TR|rA|NULL");
    // An empty revision removes the pin.
    ASSERT_TRUE(set_pinned_cloud_revision(*db, "s", std::nullopt));
    EXPECT_EQ(link("pinned_revision_id"), "NULL");
}

}  // namespace
}  // namespace quenmarrow::database
