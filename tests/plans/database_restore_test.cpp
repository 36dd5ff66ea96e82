// The database restore: once per transaction, the journal rows and staging
// manifests of the moment before it kept, and a foreign backup refused with
// the live database untouched but for its one blocking review.
#include "plans/database_restore.h"

#include <gtest/gtest.h>

#include "common/sha256.h"
#include "plans/transaction_fixture.h"
#include "support/database_fixture.h"

namespace quenmarrow::plans {
namespace {

using testing::dump_tables;
using testing::query_rows;
using testing::write_file;

// The tests take a backup and call restore_database_once on a database that may have changed
// since. Skills stand for ordinary data, which goes back to the backup; the journal tables hold
// what must outlive the restore.
class DatabaseRestore : public TransactionFixture {
protected:
    std::filesystem::path backup = folder / "database.sqlite";
    std::filesystem::path marker = folder / "database-restored.json";

    // A failed ASSERT here returns from the helper alone; the calling test goes on with the
    // failure recorded.
    void add_skill(const std::string& id) {
        ASSERT_TRUE(open_database().connection().execute(
            "INSERT INTO skills (id, title, created_at, updated_at) VALUES (?1, 'T', 't', 't')", id));
    }
    // The backup as the confirmation writes it, anchored by identity and hash.
    void take_backup() {
        auto live = open_database();
        // The image is taken before the anchors are stored, so the row inside the backup lacks
        // this identity and hash. The file is written first because its identity is read from
        // disk.
        const std::string image = live.serialized().value();
        write_file(backup, image);
        auto row = anchors();
        row.backup_identity = token_of(backup);
        row.backup_hash = common::sha256_hex(image);
        ASSERT_TRUE(live.put_transaction_anchors(row));
    }
    // Journal rows and manifests that change after the backup.
    void change_after_backup() {
        // This skill must disappear in a restore. The rows changed below must survive it,
        // including the deletion of old-area, which a plain copy of the backup would undo.
        add_skill("after");
        auto live = open_database();
        ASSERT_TRUE(
            live.put_transaction_anchors({.plan_id = "other", .root_identity = "9:9", .applied = true}));
        ASSERT_TRUE(live.record_created_entries({{plan, "paths", "1:2", true}}));
        ASSERT_TRUE(live.put_swap_record(plan, "r1", "{}", std::string("3:4")));
        ASSERT_TRUE(live.delete_staging_manifest("old-area"));
        ASSERT_TRUE(live.put_staging_manifest("new-area", {{"", "5:6", true}}));
        // The row is read and put back with one field changed, so the backup's identity and hash
        // stay in it.
        auto row = anchors();
        row.started_operations = 2;
        ASSERT_TRUE(live.put_transaction_anchors(row));
    }
    // Every journal row and manifest, anchors by plan id.
    std::vector<std::string> journal_tables() {
        std::vector<std::string> rows;
        for (const char* sql :
             {"SELECT * FROM transaction_anchors ORDER BY plan_id",
              "SELECT * FROM transaction_created_entries ORDER BY relative_path",
              "SELECT plan_id, record_id, record_json, mirror_identity FROM transaction_swap_records",
              "SELECT * FROM staging_manifests"})
            for (auto& each : query_rows(library.database_path(), sql)) rows.push_back(each);
        return rows;
    }
    std::vector<std::string> skills() {
        return query_rows(library.database_path(), "SELECT id FROM skills ORDER BY id");
    }
};

TEST_F(DatabaseRestore, RestoresOnceKeepingTheRowsOfTheMomentBefore) {
    add_skill("before");
    ASSERT_TRUE(open_database().put_staging_manifest("old-area", {{"", "1:1", true}}));
    take_backup();
    change_after_backup();
    // What the rows are just before the restore, with the plan marked restored.
    auto row = anchors();
    // The flag is set just long enough to record the expected tables and is then cleared; left
    // set, it would keep the restore below from running.
    row.database_restored = true;
    ASSERT_TRUE(open_database().put_transaction_anchors(row));
    auto expected = journal_tables();
    row.database_restored = false;
    ASSERT_TRUE(open_database().put_transaction_anchors(row));

    auto database = open_database();
    auto restored = restore_database_once(database, folder);
    ASSERT_TRUE(restored) << restored.error().message();
    EXPECT_EQ(skills(), std::vector<std::string>{"before"});
    auto after = journal_tables();
    // The marker written after the restore is the one row that is new.
    EXPECT_EQ(
        std::erase_if(after, [](const std::string& r) { return r.find("database-restored.json") != r.npos; }),
        1u);
    EXPECT_EQ(after, expected);

    // The token is kept to show that the second call leaves the marker file as it is.
    const std::string marker_token = token_of(marker);
    EXPECT_NE(marker_token, "none");
    EXPECT_TRUE(database.transaction_anchors(plan).value()->database_restored);  // the handle was reopened

    // A second restore would remove this skill, because the backup does not contain it.
    add_skill("later");
    ASSERT_TRUE(restore_database_once(database, folder));
    EXPECT_EQ(skills(), (std::vector<std::string>{"before", "later"}));
    EXPECT_EQ(token_of(marker), marker_token);
}

TEST_F(DatabaseRestore, AbandonedOrMarkedWithoutRowIsNotRestored) {
    take_backup();
    add_skill("after");
    auto row = anchors();
    // The backup was taken before the skill was added, so finding the skill afterwards shows that
    // nothing was restored.
    row.abandoned = true;
    ASSERT_TRUE(open_database().put_transaction_anchors(row));
    auto database = open_database();
    ASSERT_TRUE(restore_database_once(database, folder));
    EXPECT_EQ(skills(), std::vector<std::string>{"after"});

    // With the row gone, the marker file alone must hold the restore back.
    ASSERT_TRUE(database.delete_transaction_anchors(plan));
    write_file(marker, "\"2026-01-01T00:00:00+00:00\"\n");
    ASSERT_TRUE(restore_database_once(database, folder));
    EXPECT_EQ(skills(), std::vector<std::string>{"after"});

    // With neither a row nor a marker, the restore goes ahead and the added skill is gone.
    std::filesystem::remove(marker);
    auto restored = restore_database_once(database, folder);
    ASSERT_TRUE(restored) << restored.error().message();
    EXPECT_TRUE(skills().empty());
    // The backup's own row of the plan, now marked restored.
    EXPECT_TRUE(database.transaction_anchors(plan).value()->database_restored);
}

TEST_F(DatabaseRestore, MarkerThatCannotBeMadeIsPrintedOnlyWithARootIdentity) {
    take_backup();
    // A folder at the marker's path makes writing that file fail, while the database itself can
    // still be restored.
    std::filesystem::create_directory(marker);
    auto database = open_database();
    ::testing::internal::CaptureStderr();
    auto restored = restore_database_once(database, folder);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(restored) << restored.error().message();
    EXPECT_TRUE(printed.starts_with("Quenmarrow could not copy the database restore to disk: ")) << printed;

    auto row = anchors();
    // The flag is cleared so that the next call does not stop early. The folder still blocks the
    // marker, and without a root identity the call fails instead of printing a message.
    row.database_restored = false;
    row.root_identity.reset();
    ASSERT_TRUE(database.put_transaction_anchors(row));
    EXPECT_FALSE(restore_database_once(database, folder));
}

TEST_F(DatabaseRestore, ForeignBackupIsRefusedAndNothingElseChanges) {
    take_backup();
    change_after_backup();
    const std::string image = testing::read_file(backup);
    // The first case keeps the bytes but not the file, the second adds one byte, the third puts a
    // link at the path and the last leaves nothing there.
    const struct {
        std::string name;
        std::function<void()> spoil;
    } cases[] = {
        {"another identity", [&] { replace_with_new_file(backup, image); }},
        {"another hash", [&] { write_file(backup, image + "x"); }},
        {"a link",
         [&] {
             std::filesystem::remove(backup);
             std::filesystem::create_symlink("/etc/hostname", backup);
         }},
        {"deleted", [&] { std::filesystem::remove(backup); }},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // The case before may have left a link or no file, so the backup is made anew. Its
        // identity is recorded again, while the stored hash still fits because the bytes are the
        // same.
        std::filesystem::remove(backup);
        write_file(backup, image);
        auto row = anchors();
        row.backup_identity = token_of(backup);
        ASSERT_TRUE(open_database().put_transaction_anchors(row));
        // Clears the review left by the case before, so the list below must hold exactly the one
        // this case adds.
        ASSERT_TRUE(open_database().connection().execute("DELETE FROM review_items"));
        auto before = dump_tables(library.database_path());
        each.spoil();
        auto database = open_database();
        auto restored = restore_database_once(database, folder);
        ASSERT_FALSE(restored);
        auto after = dump_tables(library.database_path());
        auto reviews = query_rows(library.database_path(),
                                  "SELECT json_extract(details_json, '$.key') FROM review_items");
        EXPECT_EQ(reviews, std::vector<std::string>{"backup:" + backup.native()});
        // The earlier dump was made with the review table empty, so its new row is taken out
        // before the two are compared.
        std::erase_if(after, [](const std::string& line) { return line.starts_with("review_items"); });
        EXPECT_EQ(after, before);
        EXPECT_FALSE(anchors().database_restored);
    }
}

}  // namespace
}  // namespace quenmarrow::plans
