// A database restore cut short at each named point and before each rename
// and flush: the live database is as before (rows intact, flag unset) or
// restored with the rows and the flag, and a rerun ends restored with one marker.
#include <gtest/gtest.h>

#include "common/sha256.h"
#include "plans/database_restore.h"
#include "plans/transaction_fixture.h"
#include "platform/sys/hooks.h"
#include "support/crash_harness.h"
#include "support/database_fixture.h"

namespace quenmarrow::plans {
namespace {

namespace hooks = platform::sys::hooks;
using platform::sys::Call;

TEST_F(TransactionFixture, DatabaseRestoreCutShortEndsRestoredOnRerun) {
    const auto backup = folder / "database.sqlite";
    const auto marker = folder / "database-restored.json";
    auto skills = [&] {
        return testing::query_rows(library.database_path(), "SELECT id FROM skills ORDER BY id");
    };
    std::vector<std::pair<std::string, std::function<void()>>> cuts;
    for (const char* point :
         {"database_restore.rows_saved", "database_restore.copy_loaded", "database_restore.rows_written",
          "database_restore.restored", "database_restore.reopened", "database_restore.marked",
          "created_entries.recorded"})
        cuts.emplace_back(point, [p = std::string(point)] { hooks::exit_at_point(p, 0); });
    for (int nth = 1; nth <= 4; ++nth) {
        cuts.emplace_back("rename " + std::to_string(nth), [nth] {
            hooks::exit_before_call({Call::renameat2, ""}, nth, 0);
        });
        cuts.emplace_back("flush " + std::to_string(nth), [nth] {
            hooks::exit_before_call({Call::fsync, ""}, nth, 0);
        });
    }
    for (const auto& [name, arm] : cuts) {
        SCOPED_TRACE(name);
        hooks::ScopedHooks scoped;
        // A backup without "after", then journal rows and a skill written after it.
        {
            auto live = open_database();
            ASSERT_TRUE(live.connection().execute("DELETE FROM skills"));
            auto row = anchors();
            row = {.plan_id = plan, .root_identity = row.root_identity};
            ASSERT_TRUE(live.put_transaction_anchors(row));
            std::filesystem::remove(marker);
            std::filesystem::remove(backup);
            const std::string image = live.serialized().value();
            testing::write_file(backup, image);
            row.backup_identity = token_of(backup);
            row.backup_hash = common::sha256_hex(image);
            row.started_operations = 1;
            ASSERT_TRUE(live.put_transaction_anchors(row));
            ASSERT_TRUE(live.connection().execute(
                "INSERT INTO skills (id, title, created_at, updated_at) VALUES ('after', 'T', 't', 't')"));
        }
        auto end = testing::run_in_child([&] {
            arm();
            auto database = database::LibraryDatabase::open(root);
            if (!database) return 2;
            return restore_database_once(*database, folder) ? 0 : 1;
        });
        ASSERT_FALSE(end.killed) << end.describe();
        auto row = anchors();
        EXPECT_EQ(row.started_operations, 1);
        if (row.database_restored)
            EXPECT_TRUE(skills().empty());
        else
            EXPECT_EQ(skills(), std::vector<std::string>{"after"});
        auto database = open_database();
        ASSERT_TRUE(restore_database_once(database, folder));
        EXPECT_TRUE(skills().empty());
        EXPECT_TRUE(anchors().database_restored);
        EXPECT_EQ(anchors().started_operations, 1);
        // The flag in the row is the record; a marker cut short is not written a second time.
        int markers = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            markers += entry.path().filename().native().starts_with("database-restored");
        EXPECT_LE(markers, 1);
    }
}

}  // namespace
}  // namespace quenmarrow::plans
