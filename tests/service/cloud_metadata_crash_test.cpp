// Metadata and queue writers killed in forked children at every database write
// a clean run reaches, then looked at with a fresh service: each leaves its old
// or its new state whole, and a rerun reaches the uninterrupted end.
#include <functional>

#include "cloud_fixture.h"
#include "database/sqlite_statement.h"
#include "platform/sys/hooks.h"
#include "support/crash_harness.h"
#include "support/metadata_records.h"

namespace quenmarrow::service {
namespace {

namespace hooks = platform::sys::hooks;
// Sweeps a process death across the database writes of one service call at a time. A clean run
// first counts the writes and gives the expected end state, then a forked child dies at the first
// write, the next child at the second, and so on. The parent compares a text summary of the tables
// after each death and runs the call again. Each case supplies a reset, the call and the summary,
// and the reset must undo everything the call changes. This exit code tells a child killed at a
// write from one that ran to its end and returned 0.
constexpr int kEnded = 7;

class MetadataCrashes : public CloudFixture {
protected:
    void SetUp() override {
        CloudFixture::SetUp();
        testing::committed_skill(library, "t", "Third", "ht");
        // l1 starts dirty at version 4 with an open conflict at version 5, so a version writer has
        // a link and a review to change together.
        sql("UPDATE cloud_links SET metadata_dirty = 1, cloud_metadata_version = 4, cloud_revision_hash = 'h3' "
            "WHERE skill_id = 'l1';"
            "INSERT INTO review_items (id, kind, skill_id, details_json, status, created_at) VALUES "
            "('R', 'metadata_conflict', 'l1', '{\"cloudMetadataVersion\":5}', 'open', 't')");
        // A forked child must not inherit a running watcher or a held lock.
        ASSERT_TRUE(service->clear_runtime_folder_access());
        ASSERT_TRUE(service->join_retired_watcher_workers());
    }
    // Builds a new service on the same settings, as a restart would, so a rerun can use only what
    // reached the disk.
    std::shared_ptr<QuenmarrowService> fresh() { return QuenmarrowService::create(settings_path, manager); }

    // The database writes a clean run of `operation` reaches.
    int writes_of(const std::function<void(QuenmarrowService&)>& operation) {
        // The operation really runs here and leaves the library in its end state, which the caller
        // reads as `after` straight afterwards. The scope keeps the recording from reaching the
        // rounds that follow.
        hooks::ScopedHooks scoped;
        hooks::start_recording(false);
        operation(*service);
        int count = 0;
        for (const auto& point : hooks::recorded_points())
            if (point.name == database::kWritePoint) ++count;
        return count;
    }

    // Kills a child at every write, checking `state` is `before` or `after` each time,
    // then reruns once and expects `after`.
    void crash_everywhere(const std::function<void()>& reset, const std::function<void(QuenmarrowService&)>& operation,
                          const std::function<std::string()>& state) {
        reset();
        const std::string before = state();
        const int writes = writes_of(operation);
        const std::string after = state();
        // If both summaries were equal, the old-or-new check below would prove nothing. With no
        // writes the loop would not run at all.
        ASSERT_NE(before, after);
        ASSERT_GT(writes, 0);
        // The harness may ask for fewer rounds than there are writes, but a round past the last
        // write would never meet its kill point.
        const int rounds = std::min(writes, testing::crash_iterations(writes));
        for (int nth = 1; nth <= rounds; ++nth) {
            SCOPED_TRACE(nth);
            reset();
            auto end = testing::run_in_child([&] {
                // The kill is armed inside the child, so the parent's own reset and rerun are not
                // hit by it.
                hooks::exit_at_point(std::string(database::kWritePoint), kEnded, nth);
                operation(*fresh());
                return 0;
            });
            // Any other code means the child did not die at the chosen write, for example 0 when
            // it finished the call.
            EXPECT_EQ(end.code, kEnded) << end.describe();
            const std::string seen = state();
            EXPECT_TRUE(seen == before || seen == after) << seen;
            operation(*fresh());
            EXPECT_EQ(state(), after);
        }
    }
    // One query, so one connection: each last close of the file checkpoints and syncs.
    std::string link_state() {
        // The COALESCE calls keep one NULL from blanking the whole line. After reset_link it reads
        // "4 1 - | R:open | 1 conflict": version, dirty flag and attempts, then reviews, then the
        // number of queue rows and their statuses.
        return one("SELECT COALESCE((SELECT COALESCE(cloud_metadata_version, 'NULL') || ' ' || metadata_dirty || "
                   "' ' || COALESCE(metadata_attempts_json, '-') FROM cloud_links WHERE skill_id = 'l1'), 'NULL') || "
                   "' | ' || COALESCE((SELECT group_concat(id || ':' || status) FROM review_items), 'NULL') || ' | ' || "
                   "(SELECT COUNT(*) || ' ' || COALESCE(group_concat(status), '-') FROM cloud_outbox)");
    }
    void reset_link() {
        // The generation goes back to 3 because the version writers below name 3 as the one they
        // sent. With another value they would leave the link dirty.
        sql("UPDATE cloud_links SET metadata_dirty = 1, cloud_metadata_version = 4, metadata_generation = 3, "
            "metadata_attempts_json = NULL WHERE skill_id = 'l1'; UPDATE review_items SET status = 'open', "
            "resolved_at = NULL; DELETE FROM cloud_outbox;"
            "INSERT INTO cloud_outbox (id, skill_id, content_hash, slug, status, attempts, created_at, updated_at) "
            "VALUES ('row', 'l1', 'h3', 'linked', 'conflict', 1, 't', 't')");
    }
};

using testing::attempt;

TEST_F(MetadataCrashes, AnAttemptListIsTheOldOrTheNewOne) {
    crash_everywhere(
        [&] {
            reset_link();
            ASSERT_TRUE(service->record_metadata_attempt("l1", attempt(1, "old")));
        },
        [](QuenmarrowService& s) { ASSERT_TRUE(s.record_metadata_attempt("l1", attempt(2, "new"))); },
        [&] {
            auto attempts = models::stored_metadata_attempts(
                one("SELECT metadata_attempts_json FROM cloud_links WHERE skill_id = 'l1'"));
            // A list that can't be read comes back empty, so a torn write is caught here. The size
            // and the newest title then tell the old list from the new one.
            EXPECT_FALSE(attempts.empty());
            return std::to_string(attempts.size()) + " " + (attempts.empty() ? "" : attempts.back().snapshot.title);
        });
}

TEST_F(MetadataCrashes, VersionWritersLeaveWholeSteps) {
    // Link, review and queue row are summarised together, so a version stored without its review
    // being resolved would match neither state.
    crash_everywhere([&] { reset_link(); },
                     [](QuenmarrowService& s) { ASSERT_EQ(s.adopt_own_cloud_metadata("l1", 5, 3).value(), 1u); },
                     [&] { return link_state(); });
    crash_everywhere([&] { reset_link(); },
                     [](QuenmarrowService& s) { ASSERT_TRUE(s.record_cloud_metadata_version("l1", 6, 3).value()); },
                     [&] { return link_state(); });
}

TEST_F(MetadataCrashes, AppliedUpdatesAreWhole) {
    // With these two links, three skills can be updated in one call. l1 is already linked by the
    // base fixture.
    sql("INSERT INTO cloud_links (skill_id, organization_id, organization_name, organization_kind, cloud_skill_id, "
        "slug) VALUES ('u1', 'o1', 'Org One', 'team', 'cloud-u1', 'u'), ('t', 'o1', 'Org One', 'team', 'cloud-t', 't')");
    auto update = [](const std::string& skill) {
        models::CloudMetadataUpdate u;
        u.skill_id = skill;
        u.title = "Cloud " + skill;
        u.source.metadata_version = 7;
        return u;
    };
    crash_everywhere(
        [&] {
            sql("DELETE FROM skill_catalog_metadata; UPDATE cloud_links SET cloud_metadata_version = NULL, "
                "metadata_dirty = 1");
        },
        [&](QuenmarrowService& s) { ASSERT_EQ(s.apply_cloud_metadata({update("l1"), update("u1"), update("t")})->applied, 3u); },
        [&] {
            // The start reads "0 | l1:-1,t:-1,u1:-1", where "-" is the missing version and 1 the
            // dirty flag. If only l1 had been applied before the kill, the text would match
            // neither end. The inner ORDER BY keeps the list comparable between runs.
            return one("SELECT COUNT(*) FROM skill_catalog_metadata") + " | " +
                   one("SELECT group_concat(skill_id || ':' || COALESCE(cloud_metadata_version, '-') || "
                       "metadata_dirty) FROM (SELECT * FROM cloud_links ORDER BY skill_id)");
        });
}

TEST_F(MetadataCrashes, QueuedUploadsKeepTheirIdsAndAttempts) {
    crash_everywhere(
        [&] {
            // u1 already has a failed row with two attempts and a hash other than its committed
            // one, while l1 and t have none. One call thus meets a row to reuse and two to add.
            sql("DELETE FROM cloud_outbox; INSERT INTO cloud_outbox (id, skill_id, content_hash, slug, status, "
                "attempts, last_error, created_at, updated_at) VALUES ('kept', 'u1', 'h0', 'u', 'failed', 2, 'boom', "
                "'t', 't')");
        },
        [](QuenmarrowService& s) { ASSERT_EQ(s.enqueue_cloud_uploads({{"u1", std::nullopt}, {"l1", std::nullopt}, {"t", std::nullopt}})->size(), 3u); },
        [&] {
            const auto rows = testing::query_rows(testing::library_database(library),
                                                  "SELECT skill_id, content_hash, status, attempts FROM cloud_outbox "
                                                  "ORDER BY skill_id");
            std::string text;
            for (const auto& row : rows) text += row + ";";
            // Only u1's id is compared, since its row exists before the call. Asking for exactly
            // one row also fails if a rerun queued u1 twice.
            return text + one("SELECT id FROM cloud_outbox WHERE skill_id = 'u1'");
        });
}

}  // namespace
}  // namespace quenmarrow::service
