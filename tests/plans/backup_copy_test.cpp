// The private copy of a database backup: checked against the anchors, made
// in the rollback format, loaded once and removed whatever happens.
#include "plans/backup_copy.h"

#include <gtest/gtest.h>

#include "common/sha256.h"
#include "database/schema_ladder.h"
#include "plans/transaction_fixture.h"
#include "recovery/refuse_backup.h"
#include "recovery/refused_paths.h"

namespace quenmarrow::plans {
namespace {

using testing::read_file;
using testing::write_file;

// Takes a database backup through BackupCopy::make and BackupCopy::load and checks what is
// accepted, what is refused and what stays on disk. write_backup has to come first, since it puts
// the file and the matching anchors row in place; the refusal tests then change the row, the
// backup or the copy. load takes over the copy by move and returns a database of its own. A
// refusal shows both in the error message and in was_refused for the backup path.
class BackupCopyTest : public TransactionFixture {
protected:
    std::filesystem::path backup = folder / "database.sqlite";

    // Writes the image as the backup and anchors its identity and hash.
    void write_backup(const std::string& image) {
        write_file(backup, image);
        // The present row is read and extended, so anchors other than the backup's identity and
        // hash are kept.
        auto row = anchors();
        // Read after the write, because the identity belongs to the file at that path and not to
        // its bytes.
        row.backup_identity = token_of(backup);
        row.backup_hash = common::sha256_hex(image);
        ASSERT_TRUE(open_database().put_transaction_anchors(row));
    }

    int copies_left() {
        int count = 0;
        // Counts by name prefix, so a leftover is found even after the BackupCopy has been moved
        // away.
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            count += entry.path().filename().native().starts_with(".database-copy-");
        return count;
    }
};

TEST_F(BackupCopyTest, WalBackupIsCopiedInRollbackFormatAndLoadedOnce) {
    auto live = open_database();
    // The row is written before the image is taken; finding it later proves that the loaded
    // database came from this image.
    ASSERT_TRUE(live.put_transaction_anchors({.plan_id = "marker"}));
    const std::string image = live.serialized().value();
    // Bytes 18 and 19 of a SQLite header are the write and read format versions: 2 stands for WAL,
    // 1 for the rollback journal.
    ASSERT_EQ(image[18], 2);
    write_backup(image);

    auto copy = BackupCopy::make(live, folder);
    ASSERT_TRUE(copy) << copy.error().message();
    const std::string copied = read_file(copy->path());
    EXPECT_EQ(copied[18], 1);
    EXPECT_EQ(copied[19], 1);
    // The copy's hash covers the converted bytes, so it is not the hash anchored for the backup.
    EXPECT_EQ(copy->sha256(), common::sha256_hex(copied));
    const auto entries = created();
    EXPECT_NE(std::find(entries.begin(), entries.end(),
                        copy->path().filename().native() + "|" + token_of(copy->path()) + "|file"),
              entries.end());

    auto loaded = BackupCopy::load(std::move(*copy), live, backup);
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_TRUE(*loaded->transaction_anchors("marker"));
    // Writable in memory: the restore writes journal rows into it.
    EXPECT_TRUE(loaded->delete_transaction_anchors("marker"));
    EXPECT_FALSE(*loaded->transaction_anchors("marker"));
    EXPECT_EQ(copies_left(), 0);
    EXPECT_EQ(read_file(backup), image);
}

TEST_F(BackupCopyTest, ForeignBackupIsRefused) {
    auto live = open_database();
    const std::string image = live.serialized().value();
    const struct {
        std::string name;
        std::optional<std::string> identity, hash;
    } cases[] = {
        {"other identity", std::string("1:1"), std::nullopt},
        {"other hash", std::nullopt, std::string(64, '0')},
    };
    // Each round starts from a matching backup and spoils one anchor. An unset optional leaves the
    // right value in place, so the refusal comes from the other check.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_backup(image);
        auto row = anchors();
        if (c.identity) row.backup_identity = c.identity;
        if (c.hash) row.backup_hash = c.hash;
        ASSERT_TRUE(open_database().put_transaction_anchors(row));
        auto copy = BackupCopy::make(live, folder);
        ASSERT_FALSE(copy);
        EXPECT_EQ(copy.error().message(), recovery::kBackupRefusedSummary);
        EXPECT_TRUE(recovery::was_refused(backup));
        EXPECT_EQ(copies_left(), 0);
    }
    std::filesystem::remove(backup);
    EXPECT_EQ(BackupCopy::make(live, folder).error().message(), recovery::kBackupRefusedSummary);
}

TEST_F(BackupCopyTest, CopyChangedBeforeReadingRefusesTheBackup) {
    auto live = open_database();
    write_backup(live.serialized().value());
    auto copy = BackupCopy::make(live, folder);
    ASSERT_TRUE(copy);
    // The path is kept aside because load takes the copy by move.
    const auto path = copy->path();
    // The new file has the same bytes, so its hash still matches; only its identity gives the
    // exchange away.
    write_file(folder / "swap-in", read_file(path));
    std::filesystem::rename(folder / "swap-in", path);
    auto loaded = BackupCopy::load(std::move(*copy), live, backup);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), recovery::kBackupRefusedSummary);
    EXPECT_TRUE(recovery::was_refused(backup));
    // The swapped-in file is not the copy; only the copy itself would have been removed.
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(BackupCopyTest, BackupOfAnOlderSchemaLoadsAtTheCurrentVersion) {
    const std::string legacy = library.temp() / "legacy.sqlite";
    testing::run_sql_script(legacy, testing::fixture_sql("legacy_v6_workspace.sql"));
    write_backup(read_file(legacy));
    auto live = open_database();
    auto copy = BackupCopy::make(live, folder);
    ASSERT_TRUE(copy) << copy.error().message();
    auto loaded = BackupCopy::load(std::move(*copy), live, backup);
    ASSERT_TRUE(loaded) << loaded.error().message();
    // The upgrade takes place in the loaded database. The backup must still equal the legacy file
    // byte for byte.
    EXPECT_EQ(database::recorded_schema_version(loaded->connection()).value(),
              database::kCurrentSchemaVersion);
    EXPECT_EQ(read_file(backup), read_file(legacy));
    EXPECT_EQ(copies_left(), 0);
}

}  // namespace
}  // namespace quenmarrow::plans
