// The transactions that read before they write, against a second connection:
// one that commits between their reads and their first write must wait for
// them (not outdate their reads), and one holding the write lock past the busy
// timeout makes them fail with SQLite's busy text and leaves every row as it was.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "database/cloud_links.h"
#include "database/cloud_outbox.h"
#include "database/first_write_pause.h"
#include "database/matching.h"
#include "database/publishers_packs.h"
#include "database/skill_metadata.h"
#include "support/database_fixture.h"

namespace quenmarrow::database {
namespace {

using testing::LibraryRoot;
using testing::query_rows;

// The rows hold the starting state for all five writers. Skill 's' has a cloud link but no
// catalogue metadata, 'c' has no link yet, and the unmanaged placement 'p' has observed hash 'hT',
// equal to the current revision hash of 'target'.
constexpr const char* kRows = R"sql(
    INSERT INTO publishers (id, display_name, created_at, updated_at) VALUES ('pub', 'Pub', 't', 't');
    INSERT INTO packs (id, publisher_id, display_name, created_at, updated_at)
      VALUES ('k1', 'pub', 'K1', 't', 't'), ('k2', 'pub', 'K2', 't', 't');
    INSERT INTO skills (id, title, current_revision_hash, created_at, updated_at) VALUES
      ('s', 'S', NULL, 't', 't'), ('c', 'C', NULL, 't', 't'),
      ('found', 'Found', NULL, 't', 't'), ('target', 'Target', 'hT', 't', 't');
    INSERT INTO skill_catalog_metadata (skill_id, display_name, publisher_id, created_at, updated_at)
      VALUES ('target', 'Target', 'pub', 't', 't');
    INSERT INTO cloud_links (skill_id, organization_id, organization_name, organization_kind, cloud_skill_id, slug,
      cloud_metadata_version) VALUES ('s', 'o', 'O', 'team', 'cs', 'x', 4);
    INSERT INTO placements (id, skill_id, agent_id, scope, path, mode, status, observed_hash, created_at, updated_at)
      VALUES ('p', 'found', 'claude', 'global', '/a/p', 'unmanaged', 'unmanaged', 'hT', 't', 't');
)sql";

// One writing call under test, with a query whose result proves that the write landed. query_rows
// joins the columns of a row with '|', so a two-column result is written like "hC|rC".
struct Writer {
    const char* name;
    std::function<Result<void>(LibraryDatabase&)> write;
    const char* query;  // what the write leaves behind
    const char* written;
};

// Builds the same five writers for both tests. The expected texts depend on the rows in kRows, so
// a change to either side has to be carried over to the other.
std::vector<Writer> writers() {
    models::SkillMetadataInput metadata;
    metadata.skill_id = "s";
    metadata.display_name = "Name";
    metadata.publisher_id = "pub";
    metadata.primary_pack_id = "k1";
    metadata.pack_ids = {"k1"};
    models::CloudImportSource source;
    source.organization_id = "org";
    source.organization_name = "Org";
    source.cloud_skill_id = "cs2";
    source.slug = "c";
    source.cloud_revision_id = "rC";
    return {
        {"save_skill_metadata",
         [=](LibraryDatabase& db) -> Result<void> {
             // QM_TRY passes an error on, and the empty return drops the success value, so that
             // the call fits the Result<void> signature of Writer::write.
             QM_TRY(save_skill_metadata(db, metadata, "T"));
             return {};
         },
         "SELECT display_name FROM skill_catalog_metadata WHERE skill_id = 's'", "Name"},
        {"apply_cloud_import",
         [=](LibraryDatabase& db) {
             return apply_cloud_import(db, "c", "Title", std::nullopt, "hC", source, "T");
         },
         "SELECT downloaded_hash, cloud_revision_id FROM cloud_links WHERE skill_id = 'c'", "hC|rC"},
        {"match_unidentified_skill",
         [](LibraryDatabase& db) { return match_unidentified_skill(db, "found", "target", "T"); },
         "SELECT skill_id FROM placements WHERE id = 'p'", "target"},
        {"reorder_packs",
         [](LibraryDatabase& db) {
             // The packs are given in reverse: k2 comes first and gets sort_order 0, k1 comes
             // second and gets 1. The query sorts by id, hence "k1:1,k2:0".
             return reorder_packs(db, "pub", {"k2", "k1"});
         },
         "SELECT group_concat(id || ':' || sort_order) FROM (SELECT id, sort_order FROM packs ORDER BY id)",
         "k1:1,k2:0"},
        {"update_metadata_attempts",
         [](LibraryDatabase& db) {
             return update_metadata_attempts(db, "s", {1, 4, {}, false});
         },
         "SELECT json_array_length(metadata_attempts_json) FROM cloud_links WHERE skill_id = 's'", "1"},
    };
}

// Opening the database creates the schema, so this must run before other_connection. A failed
// ASSERT leaves this helper but does not stop the calling test.
void fill(const LibraryRoot& root) {
    auto opened = LibraryDatabase::open(root.path());
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_TRUE(opened->connection().execute_batch(kRows));
}

// Opens the file without SQLITE_OPEN_CREATE, so the database must already exist. The five-second
// busy timeout makes a blocked statement wait for the lock instead of failing at once.
Connection other_connection(const LibraryRoot& root) {
    auto connection = Connection::open(root.database_path(), SQLITE_OPEN_READWRITE);
    EXPECT_TRUE(connection);
    EXPECT_TRUE(connection->set_busy_timeout(std::chrono::seconds(5)));
    return std::move(connection).value();
}

// Clears the hook on any way out of the loop body, also when an ASSERT returns early. The hook
// captures locals by reference and would otherwise outlive them.
struct HookReset {
    ~HookReset() { set_before_first_write_hook({}); }
};

TEST(ReadThenWrite, ACommitBetweenTheReadsAndTheFirstWriteWaitsForTheWriter) {
    for (const auto& writer : writers()) {
        SCOPED_TRACE(writer.name);
        LibraryRoot root;
        fill(root);
        HookReset reset;
        std::future<Result<std::int64_t>> commit;
        // Starts as the failing value, so the expectation below can pass only if the hook ran and
        // found the commit still waiting.
        bool committed_during_pause = true;
        // The hook is called by the writer after its reads and before its first write. It starts
        // the competing insert on another thread and holds the writer there for up to 300 ms.
        set_before_first_write_hook([&] {
            // The insert needs its own thread, since the writer's thread is held in this hook and
            // must go on before the lock is released. A future from std::async also waits for its
            // thread when destroyed, so root is still there while the insert runs.
            commit = std::async(std::launch::async, [&root] {
                Connection other = other_connection(root);
                return other.execute(
                    "INSERT INTO agent_locations (id, agent_id, path, scope) VALUES ('l', 'claude', '/l', "
                    "'global')");
            });
            // Deferred reads would let this commit land now and outdate them.
            committed_during_pause =
                commit.wait_for(std::chrono::milliseconds(300)) == std::future_status::ready;
        });
        auto db = LibraryDatabase::open(root.path());
        ASSERT_TRUE(db) << db.error().message();
        // By the time this returns the writer's transaction has ended, which lets the waiting
        // insert through.
        auto written = writer.write(*db);
        set_before_first_write_hook({});
        // The future is valid only if the hook ran, so a writer that skips the pause fails here
        // instead of passing untested.
        ASSERT_TRUE(commit.valid());
        // Waits for the insert, which has up to its busy timeout to get the lock.
        auto other_result = commit.get();
        EXPECT_TRUE(written) << written.error().message();
        // Goes on with the next writer, because the checks below make sense only after a
        // successful write.
        if (!written) continue;
        EXPECT_FALSE(committed_during_pause);
        ASSERT_TRUE(other_result) << other_result.error().message();
        // Both changes must be in the file: the writer's own here and the competing insert in the
        // next check.
        EXPECT_EQ(query_rows(root.database_path(), writer.query), std::vector<std::string>{writer.written});
        EXPECT_EQ(query_rows(root.database_path(), "SELECT path FROM agent_locations"),
                  std::vector<std::string>{"/l"});
    }
}

TEST(ReadThenWrite, AWriteLockHeldPastTheBusyTimeoutFailsEveryWriterAndChangesNothing) {
    LibraryRoot root;
    fill(root);
    const auto before = testing::dump_tables(root.database_path());
    Connection holder = other_connection(root);
    // BEGIN IMMEDIATE takes the write lock straight away, without changing a row, so the dump
    // taken before stays comparable.
    ASSERT_TRUE(holder.execute_batch("BEGIN IMMEDIATE"));

    // All five at once, so the test waits out the timeout only once.
    const auto all = writers();
    // Both vectors get their full size before the threads start. Each thread then writes only to
    // its own index, so no lock is needed.
    std::vector<std::string> errors(all.size());
    std::vector<std::chrono::steady_clock::duration> waited(all.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < all.size(); ++i) {
        // The index is captured by value because the loop changes i while the threads run.
        threads.emplace_back([&, i] {
            auto db = LibraryDatabase::open(root.path());
            if (!db) {
                errors[i] = "open: " + db.error().message();
                return;
            }
            // The clock starts after the open, so the measured time is that of the write alone.
            const auto start = std::chrono::steady_clock::now();
            auto written = all[i].write(*db);
            waited[i] = std::chrono::steady_clock::now() - start;
            // The word "succeeded" differs from the expected error text, so a write that got
            // through the lock fails the comparison below.
            errors[i] = written ? "succeeded" : written.error().message();
        });
    }
    for (auto& thread : threads) thread.join();
    // The lock is released only after all threads have joined, so no writer can get it late and
    // succeed.
    ASSERT_TRUE(holder.execute_batch("ROLLBACK"));

    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(errors[i], "database is locked") << all[i].name;
        // Four seconds leaves some room below the five-second timeout, yet rules out a writer that
        // gives up on the first busy answer.
        EXPECT_GE(waited[i], std::chrono::seconds(4)) << all[i].name;  // the busy timeout, not at once
    }
    EXPECT_EQ(testing::dump_tables(root.database_path()), before);
}

}  // namespace
}  // namespace quenmarrow::database
