// Database images: the verified read-back of a backup file (hash, URI escaping,
// WAL header bytes) and the restore over the live database that keeps the
// journal rows written after the backup.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/sha256.h"
#include "database/library_database.h"
#include "support/database_fixture.h"

namespace quenmarrow::database {
namespace {

using testing::LibraryRoot;
using testing::query_rows;

// The one answer expected for every hash mismatch in the table below, whether the file or the hash
// is the part that differs.
constexpr const char* kChangedMessage =
    "The private copy of a database backup changed before it was read; it was not used.";

// A failed open is reported with ADD_FAILURE because gtest's fatal assertions return without a
// value and so cannot be used in a function that returns one.
LibraryDatabase open_ok(const std::string& root) {
    auto db = LibraryDatabase::open(root);
    if (!db) ADD_FAILURE() << db.error().message();
    return std::move(db).value();
}

// Covers the half-open range from..to, so fill(live, 0, 200) followed by fill(live, 200, 260)
// never repeats an id. The 300-byte description makes the rows big enough to spread the table over
// many pages. An ASSERT here leaves only this helper, not the test that called it.
void fill(LibraryDatabase& db, int from, int to) {
    for (int i = from; i < to; ++i) {
        std::string id = "skill-" + std::to_string(i);
        ASSERT_TRUE(db.connection().execute(
            "INSERT INTO skills (id, title, description, created_at, updated_at) VALUES (?1, ?2, ?3, 't', 't')", id,
            "Title " + id, std::string(300, 'x')));
    }
}

// As the backup copy does: a WAL-format header opens only as a rollback-journal file.
std::string as_rollback_format(std::string image) {
    // Bytes 18 and 19 of an SQLite header are the write and read format versions: 2 means WAL, 1
    // means rollback journal. The size test must come first, since a shorter string has no such
    // bytes. Two bytes of the content change here, so a hash has to be taken after this call, not
    // before.
    if (image.size() >= 20 && image[18] == 2 && image[19] == 2) image[18] = image[19] = 1;
    return image;
}

// Sorted by id as text (skill-10 comes before skill-2), which is enough here because both sides of
// a comparison are read through this same query.
std::vector<std::string> skill_rows(LibraryDatabase& db) {
    auto statement = db.connection().prepare("SELECT id, title FROM skills ORDER BY id").value();
    std::vector<std::string> rows;
    while (statement.step().value()) rows.push_back(statement.text(0).value() + "|" + statement.text(1).value());
    return rows;
}

// Both the folder and the file name hold characters that mean something in an SQLite URI: an
// unescaped # or ? would end the path there, and %41 would be decoded to A. Any of these left
// unescaped would make the open look for another file.
TEST(DatabaseImages, VerifiedCopyRoundTripsThroughAPathWithUriCharacters) {
    LibraryRoot root("lib #1 %41 ?x=y");
    auto live = open_ok(root.path());
    fill(live, 0, 20);
    std::string image = live.serialized().value();
    ASSERT_GE(image.size(), 20u);
    EXPECT_EQ(image[18], 2);  // live file is in WAL mode
    image = as_rollback_format(image);
    const std::string backup = root.path() + "/Library Data/backup #?%3f.sqlite";
    testing::write_file(backup, image);

    // The hash is that of the rewritten image, the exact bytes on disk. The hash of what
    // serialized() returned would not match, as the two version bytes differ.
    auto copy = LibraryDatabase::load_verified_copy(backup, common::sha256_hex(image));
    ASSERT_TRUE(copy) << copy.error().message();
    EXPECT_EQ(skill_rows(*copy), skill_rows(live));
    // The copy takes writes in memory; the file stays as it was.
    ASSERT_TRUE(copy->connection().execute("DELETE FROM skills"));
    EXPECT_TRUE(skill_rows(*copy).empty());
    // The DELETE above emptied the copy, so an unchanged file shows that the copy works on its own
    // memory and does not write through to the backup.
    EXPECT_EQ(testing::read_file(backup), image);

    // Left in WAL format, the in-memory image cannot be read: why the copy is rewritten.
    const std::string wal_image = live.serialized().value();
    // The same path is overwritten and the hash below is taken from these very bytes, so the hash
    // check passes and the refusal comes from SQLite itself, as its message shows.
    testing::write_file(backup, wal_image);
    auto wal_copy = LibraryDatabase::load_verified_copy(backup, common::sha256_hex(wal_image));
    ASSERT_FALSE(wal_copy);
    EXPECT_EQ(wal_copy.error().message(), "unable to open database file");
}

// Each case breaks the match between bytes and hash in a different way: changed bytes with the old
// hash, right bytes with the hash in another spelling, and right bytes with an unrelated hash. All
// must be refused before a database is handed out.
TEST(DatabaseImages, ChangedOrMismatchedCopiesAreRefused) {
    LibraryRoot root;
    auto live = open_ok(root.path());
    fill(live, 0, 40);
    const std::string image = as_rollback_format(live.serialized().value());
    const std::string hash = common::sha256_hex(image);
    // The comparison is exact, so the same digest written in upper case counts as a mismatch. The
    // cast to unsigned char is needed because toupper is undefined for negative char values.
    std::string upper = hash;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string flipped = image;
    // One flipped bit is the smallest possible change. With the header untouched the file still
    // looks like a database, so it takes the hash to notice it.
    flipped[image.size() - 7] ^= 0x01;  // inside the last page, far from the header

    struct Case {
        const char* what;
        std::string bytes;
        std::string expected_hash;
        std::string message;
    } cases[] = {
        {"byte flipped after hashing", flipped, hash, kChangedMessage},
        {"hash in upper case", image, upper, kChangedMessage},
        {"hash of other content", image, common::sha256_hex("other"), kChangedMessage},
    };
    for (const auto& test_case : cases) {
        SCOPED_TRACE(test_case.what);
        const std::string path = root.path() + "/Library Data/copy.sqlite";
        testing::write_file(path, test_case.bytes);
        auto copy = LibraryDatabase::load_verified_copy(path, test_case.expected_hash);
        ASSERT_FALSE(copy);
        EXPECT_EQ(copy.error().message(), test_case.message);
    }
}

TEST(DatabaseImages, MissingEmptyOrNulNamedBackupFileFails) {
    LibraryRoot root;
    const std::string empty = root.path() + "/Library Data/empty.sqlite";
    testing::write_file(empty, "");
    // The name starts with the full path of the existing empty file. Were it cut at the NUL, the
    // empty file would be opened and the answer would be "holds no database"; the separate message
    // proves the whole name is judged. The NUL is added with push_back because appending a C
    // string would stop at it.
    std::string nul_named = empty;
    nul_named.push_back('\0');
    nul_named += "x";
    const std::pair<std::string, std::string> cases[] = {
        {root.path() + "/nothing.sqlite", "unable to open database file"},
        {empty, "The backup copy holds no database"},
        {nul_named, "Invalid argument (os error 22)"},
    };
    for (const auto& [path, message] : cases) {
        SCOPED_TRACE(message);
        // The hash of the empty string is the right one for the empty file, so that file gets past
        // the hash check and is refused only for holding no database.
        auto copy = LibraryDatabase::load_verified_copy(std::filesystem::path(path), common::sha256_hex(""));
        ASSERT_FALSE(copy);
        EXPECT_EQ(copy.error().message(), message);
    }
}

// In a file: URI, two slashes introduce a host name, so a path starting with // could lose its
// first folder to the host part. The file system treats one, two or three leading slashes as the
// same file, and so must the read-back.
TEST(DatabaseImages, PathWithLeadingDoubleSlashReadsBack) {
    LibraryRoot root;
    auto live = open_ok(root.path());
    fill(live, 0, 5);
    const std::string image = as_rollback_format(live.serialized().value());
    const std::string backup = root.path() + "/Library Data/backup.sqlite";
    testing::write_file(backup, image);
    for (const char* leading : {"/", "//", "///"}) {
        SCOPED_TRACE(leading);
        // substr(1) drops the path's own slash, so the loop value alone decides how many there
        // are.
        auto copy = LibraryDatabase::load_verified_copy(std::string(leading) + backup.substr(1), common::sha256_hex(image));
        ASSERT_TRUE(copy) << copy.error().message();
        EXPECT_EQ(skill_rows(*copy), skill_rows(live));
    }
}

// Runs a whole apply and restore: back up, change the library while writing journal rows, copy the
// journal rows into memory, restore the backup, then put the journal rows back. Connections are
// closed between stages, so each stage reads what the one before left in the file.
TEST(DatabaseImages, RestoreBringsContentsBackAndKeepsLaterJournalRows) {
    LibraryRoot root;
    const std::string db_path = root.database_path();
    const std::string plan = "plan-1";
    {
        auto live = open_ok(root.path());
        fill(live, 0, 200);
        // Journal rows of an earlier, finished transaction, already in the backup.
        ASSERT_TRUE(live.put_transaction_anchors({.plan_id = "old", .root_identity = "1:1", .applied = true}));
    }
    // The reference state: 200 skills and the finished "old" anchors, but nothing yet of plan-1.
    const auto dump_at_backup = testing::dump_tables(db_path);
    std::string image;
    {
        auto live = open_ok(root.path());
        image = as_rollback_format(live.serialized().value());
    }
    const std::string backup = root.path() + "/Library Data/database.sqlite";
    testing::write_file(backup, image);

    std::vector<TransactionAnchors> anchors;
    std::vector<CreatedEntry> entries;
    std::vector<SwapRecordRow> swaps;
    {
        auto live = open_ok(root.path());
        // The apply changes the library and journals its progress.
        fill(live, 200, 260);
        ASSERT_TRUE(live.connection().execute("DELETE FROM skills WHERE id = 'skill-3'"));
        ASSERT_TRUE(live.put_transaction_anchors({.plan_id = plan, .root_identity = "5:6", .started_operations = 2}));
        ASSERT_TRUE(live.record_created_entries({{plan, "database.sqlite", "5:7", false}, {plan, "paths", "5:8", true}}));
        ASSERT_TRUE(live.connection().execute(
            "INSERT INTO transaction_swap_records (plan_id, record_id, record_json) VALUES (?1, 'r1', '{}')", plan));
        // The journal rows must be read before the restore, since it replaces every table, these
        // included. The anchors read here contain "old" as well as plan-1, so the later reinsert
        // meets one row that the backup already brought back.
        anchors = live.all_transaction_anchors().value();
        entries = live.created_entries(std::nullopt).value();
        swaps = live.swap_records(std::nullopt).value();

        auto copy = LibraryDatabase::load_verified_copy(backup, common::sha256_hex(image));
        ASSERT_TRUE(copy) << copy.error().message();
        auto restored = live.restore_from_database(*copy);
        ASSERT_TRUE(restored) << restored.error().message();
    }
    // At this point the 60 added skills, the deletion and also the journal rows of plan-1 are
    // gone; only the reinsert below brings the last of these back.
    EXPECT_EQ(testing::dump_tables(db_path), dump_at_backup);
    {
        auto fresh = open_ok(root.path());
        ASSERT_TRUE(fresh.reinsert_after_restore(anchors, entries, swaps, plan, {}));
        // Builds the expected result: the reinsert marks the anchors of the restored plan as
        // database_restored and leaves those of "old" as they were.
        for (auto& row : anchors)
            if (row.plan_id == plan) row.database_restored = true;
        auto after = fresh.all_transaction_anchors().value();
        // Both lists are sorted by plan id so that the comparison does not depend on the order in
        // which rows were put back.
        std::sort(after.begin(), after.end(), [](auto& a, auto& b) { return a.plan_id < b.plan_id; });
        std::sort(anchors.begin(), anchors.end(), [](auto& a, auto& b) { return a.plan_id < b.plan_id; });
        EXPECT_EQ(after, anchors);
        EXPECT_EQ(fresh.created_entries(plan).value(), entries);
        EXPECT_EQ(fresh.swap_records(std::nullopt).value(), swaps);
    }
    // skill-3 is back and skill-200 to skill-259 are gone: 200 again, not 259.
    EXPECT_EQ(query_rows(db_path, "SELECT count(*) FROM skills"), std::vector<std::string>{"200"});
    // The backup was rewritten to rollback format, so this shows that its journal mode did not
    // stay on the live file.
    EXPECT_EQ(query_rows(db_path, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    EXPECT_EQ(query_rows(db_path, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

}  // namespace
// The online backup writes the live database in one transaction that commits only
// at its end: a process killed at any moment of it leaves the old rows, intact.
TEST(DatabaseImages, RestoreKilledMidwayLeavesTheLiveDatabaseIntact) {
    // The two libraries differ in their number of skills so that the count alone tells the
    // outcome: 200 is the old state, 20000 the completed restore, and anything else a half-written
    // database.
    LibraryRoot root;
    LibraryRoot larger("larger");
    {
        auto live = open_ok(root.path());
        fill(live, 0, 200);
        // The recursive query yields i from 0 to 19999, so 20000 rows. hex(zeroblob(1000)) is 2000
        // zeros, turned into 2000 x characters, which gives 20000 * 2000 = 40 million bytes of
        // descriptions.
        auto source = open_ok(larger.path());
        // About 40 MB, so the copy takes many steps.
        ASSERT_TRUE(source.connection().execute(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 19999) "
            "INSERT INTO skills (id, title, description, created_at, updated_at) "
            "SELECT 'big-' || i, 'Big', replace(hex(zeroblob(1000)), '0', 'x'), 't', 't' FROM n"));
    }
    const std::string db_path = root.database_path();
    const auto before = testing::dump_tables(db_path);
    int killed_before_the_end = 0;
    // The kill comes later with each round, to hit the copy at different points; how far it gets
    // in a given time depends on the machine.
    for (int delay_ms : {0, 1, 3, 6, 10, 20, 40, 80}) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        // The connections of the setup block are closed by now, so the child inherits none of
        // them. SQLite connections must not be carried across a fork.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            auto live = LibraryDatabase::open(root.path());
            auto source = LibraryDatabase::open(larger.path());
            if (!live || !source) _exit(3);
            // Sent only once both databases are open, so the delay in the parent counts from about
            // the start of the restore and not from the start of the process.
            if (write(ready[1], "r", 1) != 1) _exit(4);
            // _exit ends the child without running the exit handlers and buffered output it shares
            // with the test runner. Codes 3 to 5 tell which step failed.
            _exit(live->restore_from_database(*source) ? 0 : 5);
        }
        // With the parent's write end closed, a child that dies before writing makes the read
        // below return 0 and fail the assertion; otherwise the read would wait forever.
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        // SIGKILL cannot be caught, so the child gets no chance to roll back or clean up. If it
        // has already finished, it is still waiting to be reaped, so its pid cannot belong to
        // another process.
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_EQ(query_rows(db_path, "PRAGMA integrity_check"), std::vector<std::string>{"ok"}) << delay_ms;
        const auto count = query_rows(db_path, "SELECT count(*) FROM skills");
        if (count == std::vector<std::string>{"200"}) {
            EXPECT_EQ(testing::dump_tables(db_path), before) << delay_ms;
            // A child that ended by itself with the old rows in place, for instance through a
            // failed restore, was not killed midway and is not counted.
            if (WIFSIGNALED(status)) ++killed_before_the_end;
        } else {
            EXPECT_EQ(count, std::vector<std::string>{"20000"}) << delay_ms;
            break;  // restored whole; later runs would only copy it again
        }
    }
    // Without at least one kill that left the old rows, the loop would have proved nothing about
    // an interrupted copy.
    EXPECT_GT(killed_before_the_end, 0);
}

}  // namespace quenmarrow::database
