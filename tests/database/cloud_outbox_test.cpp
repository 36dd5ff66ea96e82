// Cloud outbox rows: queueing twice, favourite generations, the guarded
// delete, the finished-upload record, metadata acceptance and adoption, and
// the bounded attempts list.
#include "database/cloud_outbox.h"
#include "library_rows.h"
#include "support/metadata_records.h"

namespace quenmarrow::database {
namespace {

using testing::titled;

// Fixture for the queues that carry local changes to the cloud. Tests queue an upload or a
// favourite, change the link or the row as if something happened meanwhile, then finish, delete or
// adopt and read the tables back. The link's metadata generation ties these together: work begun
// under an older generation must not clear newer local changes.
class CloudOutbox : public LibraryRows {
protected:
    void SetUp() override {
        LibraryRows::SetUp();
        // The hash is an SQL literal with its own quotes. It matches the one used by link and
        // upload, so skill, link and finished upload agree by default.
        skill("s", "'hA'");
    }
    // The link starts dirty at generation 2 and cloud version 4, so a test can pass 1 as an
    // outdated generation and 2 as the matching one. It is not part of the set-up because some
    // tests need a skill without a link.
    void link() {
        sql("INSERT INTO cloud_links (skill_id, organization_id, organization_name, organization_kind, cloud_skill_id, "
            "slug, cloud_revision_hash, downloaded_hash, metadata_generation, metadata_dirty, cloud_metadata_version) "
            "VALUES ('s', 'o', 'O', 'team', 'c', 'x', 'hA', 'hA', 2, 1, 4)");
    }
    // Filled by position, so the order of values must follow the struct. The closing hA and empty
    // optional agree with a link that has hA downloaded and no pin, which lets the upload rewrite
    // it.
    FinishedUpload upload() {
        return {"s", "o", "O", true, "c", "slug", "rU", "hA", std::int64_t{3}, "TU", std::string("hA"), std::nullopt};
    }
};

TEST_F(CloudOutbox, QueueingTwiceKeepsTheFirstIdAndAttempts) {
    auto first = enqueue_cloud_upload(*db, "s", "h1", std::string("o1"), "one", "T1").value();
    // Gives the row an error and two attempts, so the second queueing has something to keep and
    // something to clear.
    ASSERT_TRUE(update_cloud_outbox(*db, first, "failed", std::string("boom"), 2, "T2"));
    auto second = enqueue_cloud_upload(*db, "s", "h2", std::nullopt, "two", "T3").value();
    EXPECT_EQ(second, first);
    // One row per skill is reused: its id, its two attempts and the creation time T1 stay, while
    // the content, organization, slug and update time are replaced. The status returns to pending
    // and the old error goes.
    EXPECT_EQ(one("SELECT content_hash, organization_id, slug, status, attempts, last_error, created_at, updated_at "
                  "FROM cloud_outbox"),
              "h2|NULL|two|pending|2|NULL|T1|T3");
    auto rows_read = cloud_outbox(*db).value();
    ASSERT_EQ(rows_read.size(), 1u);
    // Without a link there is no generation to read, and the row reports 0.
    EXPECT_EQ(rows_read[0].metadata_generation, 0);

    // False means that no row was waiting for the skill; it is not an error.
    EXPECT_FALSE(set_cloud_outbox_slug(*db, "nobody", "x", "T").value());
    EXPECT_TRUE(set_cloud_outbox_slug(*db, "s", "three", "T4").value());
    EXPECT_EQ(one("SELECT slug, updated_at FROM cloud_outbox"), "three|T4");
}

TEST_F(CloudOutbox, DeleteOnlyWhileTheRowAndTheGenerationHold) {
    link();
    enqueue_cloud_upload(*db, "s", "h1", std::string("o"), "one", "T1").value();
    const auto read = cloud_outbox(*db).value().at(0);
    // The generation comes from the link, not from the queueing call, which never received one.
    EXPECT_EQ(read.metadata_generation, 2);
    // Generation 1 against the link's 2 stands for metadata edited after the row was read.
    auto stale = read;
    stale.metadata_generation = 1;
    // The call succeeds even when it deletes nothing, so the row count is what shows the outcome.
    ASSERT_TRUE(delete_cloud_outbox_if_generation(*db, stale));
    EXPECT_EQ(one("SELECT COUNT(*) FROM cloud_outbox"), "1");
    // Re-armed in place (same id) with another hash, organization or slug: kept.
    for (const char* change : {"content_hash = 'h2'", "organization_id = NULL", "slug = 'two'"}) {
        SCOPED_TRACE(change);
        sql(std::string("UPDATE cloud_outbox SET ") + change);
        ASSERT_TRUE(delete_cloud_outbox_if_generation(*db, read));
        EXPECT_EQ(one("SELECT COUNT(*) FROM cloud_outbox"), "1");
        // Puts the row back so that the next round tests one changed column alone, and so that the
        // final delete finds the row exactly as read.
        sql("UPDATE cloud_outbox SET content_hash = 'h1', organization_id = 'o', slug = 'one'");
    }
    ASSERT_TRUE(delete_cloud_outbox_if_generation(*db, read));
    EXPECT_EQ(one("SELECT COUNT(*) FROM cloud_outbox"), "0");
}

TEST_F(CloudOutbox, FavouriteRowsGoByGenerationOrWhole) {
    ASSERT_TRUE(enqueue_favorite(*db, "s", true, "T1"));
    ASSERT_TRUE(enqueue_favorite(*db, "s", false, "T2"));
    // Two changes share one row at generation 2. Finishing the first must leave it, or the second
    // change would never be sent.
    EXPECT_FALSE(delete_favorite_outbox_generation(*db, "s", 1).value());
    EXPECT_EQ(one("SELECT generation FROM cloud_favorite_outbox"), "2");
    EXPECT_TRUE(delete_favorite_outbox_generation(*db, "s", 2).value());
    EXPECT_EQ(one("SELECT COUNT(*) FROM cloud_favorite_outbox"), "0");
    ASSERT_TRUE(enqueue_favorite(*db, "s", true, "T3"));
    // Deleting for a skill with nothing queued succeeds and leaves the row of s alone.
    ASSERT_TRUE(delete_favorite_outbox(*db, "nobody"));
    EXPECT_EQ(one("SELECT COUNT(*) FROM cloud_favorite_outbox"), "1");
    ASSERT_TRUE(delete_favorite_outbox(*db, "s"));
    EXPECT_EQ(one("SELECT COUNT(*) FROM cloud_favorite_outbox"), "0");
}

TEST_F(CloudOutbox, OrganizationRoleGoesOnEveryLinkOfTheOrganization) {
    skill("t");
    skill("u");
    link();
    // One more link in organization o and one in o2, to show that the role goes by organization
    // and not by skill.
    sql("INSERT INTO cloud_links (skill_id, organization_id, organization_name, organization_kind, cloud_skill_id, "
        "slug) VALUES ('t', 'o', 'O', 'team', 'ct', 't'), ('u', 'o2', 'O2', 'team', 'cu', 'u')");
    ASSERT_TRUE(set_organization_role(*db, "o", models::OrganizationRole::Admin));
    // The organization id is treated as a value, not as SQL: it matches no organization, so the
    // table survives and no role changes.
    ASSERT_TRUE(set_organization_role(*db, "o'); DROP TABLE cloud_links;--", models::OrganizationRole::Owner));
    // A null role would turn the whole joined text into null, hence the dash.
    EXPECT_EQ(rows("SELECT skill_id || ':' || COALESCE(organization_role, '-') FROM cloud_links ORDER BY skill_id"),
              (std::vector<std::string>{"s:admin", "t:admin", "u:-"}));
}

TEST_F(CloudOutbox, FavouriteChangedTwiceEndsAtGenerationTwoAndWinsOverTheCloud) {
    sql("INSERT INTO publishers (id, display_name, created_at, updated_at) VALUES ('p', 'P', 't', 't');"
        "INSERT INTO skill_catalog_metadata (skill_id, display_name, publisher_id, favorite, created_at, updated_at) "
        "VALUES ('s', 'S', 'p', 0, 't', 't')");
    EXPECT_TRUE(apply_personal_favorite(*db, "s", true).value());
    // The result tells whether a row changed, so setting the same value again gives false.
    EXPECT_FALSE(apply_personal_favorite(*db, "s", true).value());
    ASSERT_TRUE(enqueue_favorite(*db, "s", false, "T1"));
    ASSERT_TRUE(enqueue_favorite(*db, "s", true, "T2"));
    auto queued = favorite_outbox(*db).value();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_TRUE(queued[0].favorite);
    // The second change raises the generation in place instead of adding a row; the last wish,
    // true, is what remains.
    EXPECT_EQ(queued[0].generation, 2);
    EXPECT_EQ(queued[0].updated_at, "T2");
    // While a local change is queued, the value from the cloud is ignored and the flag stays 1.
    EXPECT_FALSE(apply_personal_favorite(*db, "s", false).value());
    EXPECT_EQ(one("SELECT favorite FROM skill_catalog_metadata"), "1");
}

// The states read ahead say exactly which favourite writes would change a row,
// whatever the stored flag holds.
TEST_F(CloudOutbox, FavouriteStatesPredictTheWrite) {
    sql("INSERT INTO publishers (id, display_name, created_at, updated_at) VALUES ('p', 'P', 't', 't')");
    // Covers stored flags other than 0 and 1, where a plain equality guess could go wrong. The
    // entry named queued holds an ordinary 0 but also gets an outbox row, which must block both
    // writes.
    const std::vector<std::pair<std::string, std::string>> stored = {
        {"zero", "0"}, {"one", "1"}, {"two", "2"}, {"text", "'yes'"}, {"real", "1.0"}, {"queued", "0"}};
    for (const auto& [id, flag] : stored) {
        skill(id);
        sql("INSERT INTO skill_catalog_metadata (skill_id, display_name, publisher_id, favorite, created_at, "
            "updated_at) VALUES ('" + id + "', 'S', 'p', " + flag + ", 't', 't')");
    }
    ASSERT_TRUE(enqueue_favorite(*db, "queued", true, "T1"));
    for (const bool wanted : {true, false}) {
        const auto states = personal_favorite_states(*db).value();
        // A skill without a favourite state is left out of the map, so callers must not expect an
        // entry.
        EXPECT_FALSE(states.contains("absent"));
        for (const auto& [id, flag] : stored) {
            const auto& state = states.at(id);
            // A queued change rules out a write before the flag is looked at. Otherwise the half
            // for the wanted value decides: a stored 0 is written for true and left alone for
            // false.
            const bool predicted = !state.queued && (wanted ? state.differs_from_true : state.differs_from_false);
            // The probe really writes, so it is undone to keep the stored flags the same for the
            // second pass. The function must therefore work inside a transaction that is already
            // open.
            sql("SAVEPOINT probe");
            EXPECT_EQ(apply_personal_favorite(*db, id, wanted).value(), predicted) << id << " " << wanted;
            // Rolling back to a savepoint leaves it open, so it has to be released as well.
            sql("ROLLBACK TO probe; RELEASE probe");
        }
    }
}

TEST_F(CloudOutbox, FinishedUploadRewritesOnlyAnUnchangedLink) {
    link();
    // Gives the previous revision a value, so that null afterwards shows the upload cleared it.
    sql("UPDATE cloud_links SET previous_revision_hash = 'hP'");
    ASSERT_TRUE(record_cloud_upload(*db, upload()));
    // The link matches what the upload expects, so it takes the new revision, version and slug,
    // and the finish time as its download time.
    EXPECT_EQ(one("SELECT cloud_revision_id, cloud_revision_version, slug, previous_revision_hash, downloaded_at "
                  "FROM cloud_links"),
              "rU|3|slug|NULL|TU");
    EXPECT_EQ(one("SELECT cloud_revision_id FROM cloud_revision_installs"), "rU");

    // Repinned while a second upload ran: the install is recorded once, the link stays.
    sql("UPDATE cloud_links SET pinned_revision_id = 'rPin'; DELETE FROM cloud_revision_installs");
    auto later = upload();
    later.cloud_revision_id = "rV";
    ASSERT_TRUE(record_cloud_upload(*db, later));
    // The newer pin wins: the link stays at rU, yet the finished upload is not lost, since its
    // install is recorded.
    EXPECT_EQ(one("SELECT cloud_revision_id, pinned_revision_id FROM cloud_links"), "rU|rPin");
    EXPECT_EQ(one("SELECT cloud_revision_id FROM cloud_revision_installs"), "rV");
    later.cloud_revision_id = "rW";
    ASSERT_TRUE(record_cloud_upload(*db, later));
    // The content hA already has an install record, so rV stays and rW is not written over it.
    // Reconciling, by contrast, does replace the record.
    EXPECT_EQ(one("SELECT cloud_revision_id FROM cloud_revision_installs"), "rV");
}

TEST_F(CloudOutbox, AnUploadWithoutVersionStoresNone) {
    link();
    auto unversioned = upload();
    unversioned.cloud_revision_version.reset();
    ASSERT_TRUE(record_cloud_upload(*db, unversioned));
    // An unknown version is stored as null in both tables, so it cannot be mistaken for a real
    // number in later comparisons.
    EXPECT_EQ(one("SELECT cloud_revision_version FROM cloud_links"), "NULL");
    EXPECT_EQ(one("SELECT cloud_revision_version FROM cloud_revision_installs"), "NULL");
}

TEST_F(CloudOutbox, AFailedInstallRecordLeavesTheLinkAsItWas) {
    link();
    // Makes the install write fail, so the test can show that the link update is undone with it.
    sql("CREATE TRIGGER refuse_install BEFORE INSERT ON cloud_revision_installs "
        "BEGIN SELECT RAISE(ABORT, 'install refused'); END");
    const auto before = dump();
    auto failed = record_cloud_upload(*db, upload());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "install refused");
    EXPECT_EQ(dump(), before);
    // No transaction may stay open after the failure, or the next statements on the connection
    // would run inside it.
    EXPECT_FALSE(db->connection().in_transaction());
}

TEST_F(CloudOutbox, UploadSourceGathersTheSkillAndItsLink) {
    EXPECT_FALSE(cloud_upload_source(*db, "nobody").value());
    auto bare = cloud_upload_source(*db, "s").value();
    ASSERT_TRUE(bare);
    // With no catalog entry the title comes from the skill row; the entry added below then takes
    // precedence with Shown.
    EXPECT_EQ(bare->title, "Title s");
    EXPECT_FALSE(bare->cloud_link);
    link();
    sql("INSERT INTO publishers (id, display_name, created_at, updated_at) VALUES ('cloud-unknown-publisher', 'U', 't', 't');"
        "INSERT INTO skill_catalog_metadata (skill_id, display_name, publisher_id, tags_json, created_at, updated_at) "
        "VALUES ('s', 'Shown', 'cloud-unknown-publisher', '[\"t\"]', 't', 't')");
    auto full = cloud_upload_source(*db, "s").value();
    ASSERT_TRUE(full && full->cloud_link);
    EXPECT_EQ(full->title, "Shown");
    // The placeholder for an unknown publisher is turned into no name, so its U is not passed on
    // as a real publisher.
    EXPECT_EQ(full->publisher_name, std::nullopt);
    EXPECT_EQ(full->tags, std::vector<std::string>{"t"});
    EXPECT_TRUE(full->cloud_link->team_organization);
    EXPECT_EQ(full->cloud_link->metadata_generation, 2);
}

TEST_F(CloudOutbox, MetadataAcceptanceHonoursTheExpectedGeneration) {
    link();
    models::CloudImportSource source;
    source.metadata_version = 7;
    // This function works on a bare connection rather than on the database object, unlike most
    // calls in these tests.
    auto& connection = db->connection();
    const auto before = dump();
    // The link is at generation 2, so a caller expecting 1 gets false. That is a normal result,
    // not an error, and must leave the rows and the transaction state untouched.
    EXPECT_FALSE(apply_cloud_metadata(connection, "s", "Cloud", std::nullopt, source, "T", 1).value());
    EXPECT_EQ(dump(), before);
    EXPECT_FALSE(connection.in_transaction());
    sql("INSERT INTO review_items (id, kind, skill_id, details_json, status, created_at) VALUES "
        "('c', 'metadata_conflict', 's', '{}', 'open', 't'), ('r', 'metadata_required', 's', '{}', 'open', 't')");
    // The matching generation lets the cloud's metadata in, which settles the local edit: the
    // dirty flag drops and both kinds of open review are closed.
    EXPECT_TRUE(apply_cloud_metadata(connection, "s", "Cloud", std::nullopt, source, "T", 2).value());
    EXPECT_EQ(one("SELECT cloud_metadata_version, metadata_dirty FROM cloud_links"), "7|0");
    EXPECT_EQ(one("SELECT display_name FROM skill_catalog_metadata"), "Cloud");
    EXPECT_EQ(one("SELECT COUNT(*) FROM review_items WHERE status = 'open'"), "0");
    // No version, or one below 1, is stored as unknown, never as 0.
    for (std::optional<std::int64_t> version : {std::optional<std::int64_t>(), std::optional<std::int64_t>(0),
                                                std::optional<std::int64_t>(-3)}) {
        source.metadata_version = version;
        // Restores version 7 and the dirty flag, so that null and 0 must come from this round's
        // call.
        sql("UPDATE cloud_links SET cloud_metadata_version = 7, metadata_dirty = 1");
        // With no expected generation the check is skipped and the metadata is accepted as it is.
        EXPECT_TRUE(apply_cloud_metadata(connection, "s", "Cloud", std::nullopt, source, "T", std::nullopt).value());
        EXPECT_EQ(one("SELECT cloud_metadata_version, metadata_dirty FROM cloud_links"), "NULL|0");
    }
}

TEST_F(CloudOutbox, AdoptingOwnMetadataClearsTheUploadOrRetriesAConflict) {
    link();
    // The conflicts carry versions 5 and 9. The test ends with version 11, above both, and with no
    // review left open.
    sql(R"sql(INSERT INTO review_items (id, kind, skill_id, details_json, status, created_at) VALUES
        ('old', 'metadata_conflict', 's', '{"cloudMetadataVersion":5}', 'open', 't'),
        ('new', 'metadata_conflict', 's', '{"cloudMetadataVersion":9}', 'open', 't'))sql");
    // The content hB differs from the hA in the cloud, so this upload still has content to send
    // and must not be dropped along with the metadata.
    auto id = enqueue_cloud_upload(*db, "s", "hB", std::nullopt, "x", "T").value();
    ASSERT_TRUE(update_cloud_outbox(*db, id, "conflict", std::string("409"), 1, "T"));
    // The generation moved on: nothing cleared, the conflict upload goes back to pending.
    EXPECT_EQ(adopt_own_cloud_metadata(*db, "s", 6, 1).value(), 1);
    // Version 6 is recorded, but generation 1 is not the link's 2, so the newer local edit stays
    // marked dirty.
    EXPECT_EQ(one("SELECT cloud_metadata_version, metadata_dirty FROM cloud_links"), "6|1");
    EXPECT_EQ(one("SELECT status, last_error FROM cloud_outbox"), "pending|NULL");
    // Matching generation and content already in the cloud: the upload goes.
    sql("UPDATE cloud_outbox SET content_hash = 'hA'");
    EXPECT_EQ(adopt_own_cloud_metadata(*db, "s", 3, 2).value(), 0);
    // The recorded version does not go down: 3 arrives after 6 and 6 stays. The matching
    // generation still clears the dirty flag.
    EXPECT_EQ(one("SELECT cloud_metadata_version, metadata_dirty FROM cloud_links"), "6|0");
    EXPECT_EQ(one("SELECT COUNT(*) FROM cloud_outbox"), "0");

    sql("UPDATE cloud_links SET metadata_dirty = 1");
    // The outdated generation 1 is answered with false; the same kind of call with generation 2
    // succeeds and clears the flag.
    EXPECT_FALSE(record_cloud_metadata_version(*db, "s", 10, 1).value());
    EXPECT_TRUE(record_cloud_metadata_version(*db, "s", 11, 2).value());
    EXPECT_EQ(one("SELECT cloud_metadata_version, metadata_dirty FROM cloud_links"), "11|0");
    EXPECT_EQ(one("SELECT COUNT(*) FROM review_items WHERE status = 'open'"), "0");
}

TEST_F(CloudOutbox, AttemptsKeepEightDroppingStaleThenOldest) {
    ASSERT_TRUE(update_metadata_attempts(*db, "s", {1, 0, {}, false}));  // no link: nothing
    link();
    // A list that cannot be read counts as empty, so it must not stop new attempts from being
    // stored.
    sql("UPDATE cloud_links SET metadata_attempts_json = 'not json'");
    for (int i = 1; i <= 9; ++i)
        ASSERT_TRUE(update_metadata_attempts(*db, "s", {i, 4, titled(std::to_string(i)), i % 2 == 0}));
    auto stored = models::stored_metadata_attempts(one("SELECT metadata_attempts_json FROM cloud_links"));
    ASSERT_EQ(stored.size(), 8u);
    // All nine attempts expect version 4, the link's own, so none is stale. The limit of eight
    // pushes out the oldest, generation 1, and leaves 2 to 9.
    EXPECT_EQ(stored.front().generation, 2);
    EXPECT_EQ(stored.back().snapshot.title, "9");
    EXPECT_EQ(stored.back().expected_version, 4);

    // With the link at version 5, the eight stored attempts expecting 4 are stale. They go even
    // though there is room under the limit, leaving only generation 10.
    sql("UPDATE cloud_links SET cloud_metadata_version = 5");
    ASSERT_TRUE(update_metadata_attempts(*db, "s", {10, 5, {}, true}));
    stored = models::stored_metadata_attempts(one("SELECT metadata_attempts_json FROM cloud_links"));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].generation, 10);
}

TEST_F(CloudOutbox, AnUnreadableAttemptsListIsReplacedWhole) {
    link();
    const std::string valid = R"({"generation":1,"expectedVersion":4,"snapshot":{"title":"a","tags":[]},"artworkSent":false})";
    // In turn: an object cut short, a list with a number after a valid entry, an object where a
    // list belongs, and a list with broken punctuation.
    for (const std::string& hostile :
         std::vector<std::string>{valid.substr(0, 20), "[" + valid + ",1]", "{}", "[" + valid + "," + valid + "}]"}) {
        SCOPED_TRACE(hostile);
        db->connection().execute("UPDATE cloud_links SET metadata_attempts_json = ?1", hostile).value();
        ASSERT_TRUE(update_metadata_attempts(*db, "s", {7, 4, {}, false}));
        auto stored = models::stored_metadata_attempts(one("SELECT metadata_attempts_json FROM cloud_links"));
        // One bad part discards the whole list. The valid entry of generation 1 is not rescued, so
        // only the new attempt is left.
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].generation, 7);
    }
}

TEST(UploadStatusFromString, Table) {
    using models::UploadStatus;
    // The match is exact, including case: Pending with a capital is unknown and gives None, as
    // does a missing status.
    const std::pair<std::optional<std::string>, UploadStatus> table[] = {
        {"pending", UploadStatus::Pending}, {"failed", UploadStatus::Failed}, {"conflict", UploadStatus::Conflict},
        {"Pending", UploadStatus::None},    {std::nullopt, UploadStatus::None}};
    for (const auto& [text, status] : table) EXPECT_EQ(upload_status_from_string(text), status) << text.value_or("-");
}

}  // namespace
}  // namespace quenmarrow::database
