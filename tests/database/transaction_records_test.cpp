// Anchors rows, created entries and swap records: upserts, the one-transaction
// delete, insertion order, and the re-insertion that marks a restored plan.
#include <gtest/gtest.h>

#include "database/library_database.h"
#include "support/database_fixture.h"

namespace quenmarrow::database {
namespace {

using testing::LibraryRoot;

// Checks LibraryDatabase's per-plan tables by writing through its methods and reading back through
// its typed getters. Each test gets its own fixture object, so SetUp opens a separate database
// under a separate root and no rows pass between tests. Where a test needs stored values that the
// typed methods cannot produce, or a write that fails midway, it goes through db->connection()
// with raw SQL or a temporary trigger. Whole structs and vectors are compared, so a lost column, a
// changed row order or an extra row fails the test.
class TransactionRecords : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so the tests can dereference db without
    // checking it. The message is printed because the open error would otherwise be lost.
    void SetUp() override {
        auto opened = LibraryDatabase::open(root.path());
        ASSERT_TRUE(opened) << opened.error().message();
        db.emplace(std::move(opened).value());
    }
    // Writes only three columns, so the row's last field reads back as nullopt. The ASSERT returns
    // from this helper alone: after a failed insert the calling test carries on and fails at a
    // later check.
    void insert_swap(const std::string& plan, const std::string& record, const std::string& json) {
        ASSERT_TRUE(db->connection().execute(
            "INSERT INTO transaction_swap_records (plan_id, record_id, record_json) VALUES (?1, ?2, ?3)", plan,
            record, json));
    }
    // Declared before db so that it is destroyed after it: members go in reverse order, and the
    // database must be closed before its root goes away.
    LibraryRoot root;
    std::optional<LibraryDatabase> db;
};

// Sets every optional field, so a column that put or get forgets shows up as a difference. The
// four identities are 1:2 to 1:5, so exchanging two of them is noticed as well. The designated
// initializers must follow the order in which the struct declares its fields.
TransactionAnchors full_anchors(std::string plan) {
    return {.plan_id = std::move(plan),
            .root_identity = "1:2",
            .created_identity = "1:3",
            .head_name = "head",
            .head_identity = "1:4",
            .database_restored = true,
            .backup_identity = "1:5",
            .backup_hash = std::string(64, 'a'),
            .recovery_journal = R"({"planId":"p"})",
            .started_operations = 7,
            .applied = true,
            .retired = false,
            .rolling_back = true,
            .abandoned = true,
            .retiring_name = ".retiring",
            .snapshot_resolutions = "[]"};
}

TEST_F(TransactionRecords, AnchorsUpsertWholeRows) {
    // An unknown plan is a successful read that holds nullopt, not an error.
    EXPECT_EQ(db->transaction_anchors("p").value(), std::nullopt);
    ASSERT_TRUE(db->put_transaction_anchors(full_anchors("p")));
    EXPECT_EQ(db->transaction_anchors("p").value(), full_anchors("p"));

    // A second put replaces every column; what it leaves absent becomes NULL or 0.
    TransactionAnchors second{.plan_id = "p", .root_identity = "9:9"};
    ASSERT_TRUE(db->put_transaction_anchors(second));
    EXPECT_EQ(db->transaction_anchors("p").value(), second);
    // The second put found the row by its plan id. Had it added a row, the size would be 2.
    EXPECT_EQ(db->all_transaction_anchors().value().size(), 1u);
}

TEST_F(TransactionRecords, AnchorsWithAValueOfTheWrongTypeFailToRead) {
    // SQLite keeps 'yes' as text because it cannot be turned into a number. Raw SQL is needed
    // since the struct's field could not carry such a value.
    ASSERT_TRUE(db->connection().execute(
        "INSERT INTO transaction_anchors (plan_id, database_restored) VALUES ('p', 'yes')"));
    auto anchors = db->transaction_anchors("p");
    ASSERT_FALSE(anchors);
    // The index counts from zero in the order of the struct's fields: plan_id is 0, root_identity
    // 1, and so on up to database_restored at 5. Moving a column in the query changes this text.
    EXPECT_EQ(anchors.error().message(), "Invalid column type Text at index: 5, name: database_restored");
    // One unreadable row fails the whole list; it is not skipped.
    EXPECT_FALSE(db->all_transaction_anchors());
}

TEST_F(TransactionRecords, DeleteRemovesOnlyThePlansRows) {
    // Both plans get the same entry and record names, so a delete that matched on anything but the
    // plan id would also take q's rows.
    for (const std::string plan : {"p", "q"}) {
        ASSERT_TRUE(db->put_transaction_anchors({.plan_id = plan}));
        ASSERT_TRUE(db->record_created_entries({{plan, "a", "1:1", false}}));
        insert_swap(plan, "r", "{}");
    }
    ASSERT_TRUE(db->delete_transaction_anchors("p"));
    // Deleting a plan that has no rows succeeds, so a caller may repeat a delete.
    ASSERT_TRUE(db->delete_transaction_anchors("nothing"));
    EXPECT_EQ(db->transaction_anchors("p").value(), std::nullopt);
    EXPECT_TRUE(db->created_entries("p").value().empty());
    EXPECT_TRUE(db->swap_records("p").value().empty());
    EXPECT_TRUE(db->transaction_anchors("q").value());
    // nullopt asks for the rows of every plan. Two were stored, and the one left is q's.
    EXPECT_EQ(db->created_entries(std::nullopt).value().size(), 1u);
    EXPECT_EQ(db->swap_records(std::nullopt).value().size(), 1u);
}

TEST_F(TransactionRecords, DeleteIsAllOrNothing) {
    ASSERT_TRUE(db->put_transaction_anchors({.plan_id = "p"}));
    ASSERT_TRUE(db->record_created_entries({{"p", "a", "1:1", false}}));
    // A trigger makes the last of the three deletes fail.
    ASSERT_TRUE(db->connection().execute_batch(
        "INSERT INTO transaction_swap_records (plan_id, record_id, record_json) VALUES ('p', 'r', '{}');"
        "CREATE TEMP TRIGGER refuse BEFORE DELETE ON transaction_swap_records "
        "BEGIN SELECT RAISE(ABORT, 'swap rows are pinned'); END;"));
    // The anchors row and the created entry are already deleted when the trigger fires, so finding
    // them below proves a rollback and not merely an early stop.
    auto deleted = db->delete_transaction_anchors("p");
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().message(), "swap rows are pinned");
    // The failed delete must also end its transaction, or the next begin on this connection would
    // fail.
    EXPECT_FALSE(db->connection().in_transaction());
    EXPECT_TRUE(db->transaction_anchors("p").value());
    EXPECT_EQ(db->created_entries("p").value().size(), 1u);
}

TEST_F(TransactionRecords, CreatedEntriesIgnoreRepeatedKeys) {
    // Plan, path and identity together form the key; the flag is not part of it. The second entry
    // repeats the first key and is dropped, so the stored flag stays true. The third has a new
    // identity and counts as a new row, which makes three rows out of four entries.
    ASSERT_TRUE(db->record_created_entries({{"p", "a", "1:1", true}, {"p", "a", "1:1", false}, {"p", "a", "1:2", false},
                                            {"q", "b", "1:3", false}}));
    EXPECT_EQ(db->created_entries("p").value(),
              (std::vector<CreatedEntry>{{"p", "a", "1:1", true}, {"p", "a", "1:2", false}}));
    EXPECT_EQ(db->created_entries(std::nullopt).value().size(), 3u);
}

TEST_F(TransactionRecords, ReinsertAfterRestoreMarksThePlanAndKeepsSwapOrder) {
    // The order of these two inserts matters: swap records read back in insertion order, and the
    // restore below must not disturb it.
    insert_swap("p", "first", "{\"n\":1}");
    insert_swap("p", "second", "{\"n\":2}");
    ASSERT_TRUE(db->put_transaction_anchors({.plan_id = "other", .applied = true}));

    // Empty anchors list: the plan gets a row holding only the restored flag.
    ASSERT_TRUE(db->put_staging_manifest("gone", {}));
    // Swap records are merged while manifests are replaced. "first" takes its new JSON and mirror
    // but keeps its place, "second" is not in the list and stays as it was, and "gone" disappears.
    // The manifests come back as "kept", "added", which is the order given and not the
    // alphabetical one.
    ASSERT_TRUE(db->reinsert_after_restore({}, {}, {{"p", "first", "{\"n\":3}", "7:7"}}, "p",
                                           {{"kept", "[]"}, {"added", "[[\"\",\"1:1\",true]]"}}));
    // The manifests table holds exactly the saved rows afterwards.
    EXPECT_EQ(db->all_staging_manifests().value(),
              (std::vector<StagingManifestRow>{{"kept", "[]"}, {"added", "[[\"\",\"1:1\",true]]"}}));
    EXPECT_EQ(db->transaction_anchors("p").value(), (TransactionAnchors{.plan_id = "p", .database_restored = true}));
    EXPECT_EQ(db->swap_records("p").value(),
              (std::vector<SwapRecordRow>{{"p", "first", "{\"n\":3}", "7:7"}, {"p", "second", "{\"n\":2}", {}}}));

    // The plan's own row among the list is written restored; others keep their flag.
    TransactionAnchors own{.plan_id = "p", .root_identity = "1:1", .started_operations = 3};
    TransactionAnchors other{.plan_id = "other", .applied = true};
    ASSERT_TRUE(db->reinsert_after_restore({own, other}, {{"p", "x", "2:2", true}}, {}, "p", {}));
    // Only the flag differs from what was passed in. The saved root identity and the count of 3
    // must come back unchanged.
    own.database_restored = true;
    EXPECT_EQ(db->transaction_anchors("p").value(), own);
    EXPECT_EQ(db->transaction_anchors("other").value(), other);
    EXPECT_EQ(db->created_entries("p").value(), (std::vector<CreatedEntry>{{"p", "x", "2:2", true}}));
}

TEST_F(TransactionRecords, SwapRecordUpsertKeepsTheMirrorUnlessGiven) {
    insert_swap("p", "before", "{}");
    // Three puts to one key: the first creates the row without a mirror, the second adds "1:1",
    // and the third brings new JSON but no mirror. The row ends with n at 2 and still "1:1", so
    // nullopt means "leave it" and not "clear it".
    ASSERT_TRUE(db->put_swap_record("p", "r", "{\"n\":1}", std::nullopt));
    ASSERT_TRUE(db->put_swap_record("p", "r", "{\"n\":1}", std::string("1:1")));
    ASSERT_TRUE(db->put_swap_record("p", "r", "{\"n\":2}", std::nullopt));
    // The same record id under another plan is a separate row, so neither the puts nor the delete
    // on p may touch it.
    ASSERT_TRUE(db->put_swap_record("q", "r", "{\"n\":9}", std::string("9:9")));
    EXPECT_EQ(db->swap_records("p").value(), (std::vector<SwapRecordRow>{{"p", "before", "{}", {}},
                                                                         {"p", "r", "{\"n\":2}", "1:1"}}));
    ASSERT_TRUE(db->put_swap_record("p", "r", "{\"n\":3}", std::string("1:2")));
    // The updated row is still last, behind "before", because an upsert does not move it.
    EXPECT_EQ(db->swap_records("p").value().back(), (SwapRecordRow{"p", "r", "{\"n\":3}", "1:2"}));

    ASSERT_TRUE(db->delete_swap_record("p", "r"));
    EXPECT_EQ(db->swap_records("p").value(), (std::vector<SwapRecordRow>{{"p", "before", "{}", {}}}));
    EXPECT_EQ(db->swap_records("q").value().size(), 1u);
}

TEST_F(TransactionRecords, ReinsertRollsBackWhole) {
    ASSERT_TRUE(db->connection().execute_batch(
        "CREATE TEMP TRIGGER refuse BEFORE INSERT ON transaction_created_entries "
        "BEGIN SELECT RAISE(ABORT, 'no entries'); END;"));
    // The trigger refuses the created entry, so the anchors and swap rows of the same call must be
    // gone too, whether they were written before it or not.
    auto result = db->reinsert_after_restore({{.plan_id = "p"}}, {{"p", "x", "2:2", true}},
                                             {{"p", "r", "{}", std::nullopt}}, "p", {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "no entries");
    EXPECT_EQ(db->transaction_anchors("p").value(), std::nullopt);
    EXPECT_TRUE(db->swap_records(std::nullopt).value().empty());
}


TEST_F(TransactionRecords, StagingManifestsRoundTripAsCompactArrays) {
    EXPECT_EQ(db->staging_manifest("area").value(), std::nullopt);
    const std::vector<StagingManifestEntry> entries{{"", "1:2", true}, {"a/b.txt", "1:3", false}};
    ASSERT_TRUE(db->put_staging_manifest("area", entries));
    // Reads the stored text itself, since a round trip alone would also pass if writer and reader
    // agreed on another layout. Entries are arrays by position, without keys or spaces.
    EXPECT_EQ(testing::query_rows(root.database_path(), "SELECT manifest_json FROM staging_manifests"),
              std::vector<std::string>{R"([["","1:2",true],["a/b.txt","1:3",false]])"});
    EXPECT_EQ(db->staging_manifest("area").value(), entries);

    // A put replaces the whole list: two entries become one, with no merging by path.
    ASSERT_TRUE(db->put_staging_manifest("area", {{"", "1:2", true}}));
    EXPECT_EQ(db->staging_manifest("area").value(), (std::vector<StagingManifestEntry>{{"", "1:2", true}}));
    ASSERT_TRUE(db->delete_staging_manifest("area"));
    ASSERT_TRUE(db->delete_staging_manifest("area"));
    EXPECT_EQ(db->staging_manifest("area").value(), std::nullopt);
}

TEST_F(TransactionRecords, MisshapenStagingManifestFailsToRead) {
    // The messages pin the position too. In the first text the 1 is the sixth character, hence
    // column 6; in the second the inner array closes at column 11, after two of three elements. An
    // object with the right keys is refused as well, because only the array form is read.
    const std::pair<const char*, const char*> cases[] = {
        {R"([["",1,true]])", "invalid type: integer `1`, expected a string at line 1 column 6"},
        {R"([["","1:2"]])", "invalid length 2, expected struct StagingManifestEntry with 3 elements at line 1 column 11"},
        {R"({"a":1})", "invalid type: map, expected a sequence at line 1 column 7"},
        {R"([{"path":"","identity":"1:2","isDir":true}])",
         "invalid type: map, expected struct StagingManifestEntry at line 1 column 42"},
        {"not json", "expected ident at line 1 column 2"},
    };
    for (const auto& [stored, message] : cases) {
        SCOPED_TRACE(stored);
        // Every case reuses the name 'bad', so each insert has to replace the text of the case
        // before it.
        ASSERT_TRUE(db->connection().execute(
            "INSERT OR REPLACE INTO staging_manifests (name, manifest_json) VALUES ('bad', ?1)", stored));
        auto manifest = db->staging_manifest("bad");
        ASSERT_FALSE(manifest);
        EXPECT_EQ(manifest.error().message(), message);
    }
}

}  // namespace
}  // namespace quenmarrow::database
