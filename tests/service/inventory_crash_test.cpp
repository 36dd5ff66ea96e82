// Scans and refreshes killed in forked children, at random moments and at the
// point after each recorded entry: the database stays intact, the recording is
// whole or absent, and the next run in a fresh process completes as if nothing
// had happened (apart from new ids and times).
#include <random>

#include "library_fixture.h"
#include "platform/sys/hooks.h"
#include "support/crash_harness.h"

namespace quenmarrow::service {
namespace {

namespace hooks = platform::sys::hooks;

// SQLite's integrity_check answers the single row "ok" for a sound database and one row per
// problem otherwise, so the whole list is compared rather than its first row.
void expect_intact_at(const std::vector<std::string>& integrity) {
    EXPECT_EQ(integrity, std::vector<std::string>{"ok"});
}

class InventoryCrashes : public LibraryFixture {
protected:
    // Five valid folders and one broken one. The same number bounds the exit point in KilledScans,
    // so a change to what SetUp creates has to change it too.
    static constexpr int kEntries = 6;

    void SetUp() override {
        LibraryFixture::SetUp();
        // No watcher thread may hold a lock when a child is forked.
        ASSERT_TRUE(service->clear_runtime_folder_access());
        // A fork carries over just the calling thread, so a mutex held by another thread at that
        // moment would stay locked in the child for good.
        ASSERT_TRUE(service->join_retired_watcher_workers());
        for (int i = 0; i < kEntries - 1; ++i) make_skill(agent + "/skill-" + std::to_string(i), "S");
        make_skill(agent + "/broken", "B");
        // Replaces the valid SKILL.md with one of 10 MiB plus one byte. The scan still records
        // this folder, as a source issue, so it counts as the sixth entry.
        testing::write_file(agent + "/broken/SKILL.md", std::string(10 * 1024 * 1024 + 1, 'a'));
    }

    // What a scan records, without ids and times.
    std::vector<std::string> recorded() {
        // Joins three kinds of rows into one sorted list, so two scans compare equal whatever
        // order they inserted in. The coalesce calls matter because NULL || text is NULL in SQL,
        // and the LEFT JOIN keeps reviews that name no placement.
        return rows(
            "SELECT 'skill', title, source_kind, coalesce(issue_kind, '') FROM skills UNION ALL "
            "SELECT 'placement', path, mode, status || coalesce(observed_hash, '') FROM placements UNION ALL "
            "SELECT 'review', r.kind, coalesce(p.path, ''), r.status FROM review_items r "
            "LEFT JOIN placements p ON p.id = r.placement_id ORDER BY 1, 2, 3, 4");
    }
    // Brings the tables back to the state before a scan, deleting reviews and placements ahead of
    // the skills they refer to.
    void forget_scan() {
        testing::run_sql_script(
            library + "/Library Data/quenmarrow.sqlite",
            "DELETE FROM review_items; DELETE FROM placements; DELETE FROM artifact_sources; "
            "DELETE FROM skills;");
    }
};

TEST_F(InventoryCrashes, KilledScans) {
    ASSERT_TRUE(service->scan_inventory());
    const auto whole = recorded();
    // An empty reference would let the comparisons below pass without proving anything.
    ASSERT_FALSE(whole.empty());
    // The fixed seed gives the same sequence of delays on each run.
    std::mt19937 random(7);
    const int iterations = testing::crash_iterations(100);
    for (int i = 0; i < iterations; ++i) {
        forget_scan();
        const bool at_point = i % 2 == 0;
        auto scan = [&] {
            // Armed inside the child, so the parent's own calls are not affected. Even iterations
            // walk the entries in turn: i = 0 exits at the first, i = 10 at the sixth, i = 12 at
            // the first again.
            if (at_point) hooks::exit_at_point("inventory_entry_recorded", 9, 1 + (i / 2) % kEntries);
            (void)service->scan_inventory();
            return 0;
        };
        // The conditional draws a delay of 0 to 0.4 seconds for odd iterations alone. Such a kill
        // may land before, during or after the recording.
        auto end =
            at_point
                ? testing::run_in_child(scan)
                : testing::run_in_child_killed_after(
                      scan, std::chrono::microseconds(std::uniform_int_distribution<int>(0, 400000)(random)));
        if (at_point) {
            // Code 9 proves the child ended at the armed point; a scan that never reached it would
            // return 0. Timed kills have no certain ending, so nothing is expected of them.
            EXPECT_EQ(end.code, 9) << end.describe();
        }
        expect_intact_at(rows("PRAGMA integrity_check"));
        const auto after = recorded();
        const bool absent = rows("SELECT COUNT(*) FROM placements") == std::vector<std::string>{"0"};
        // Three of six entries recorded would fail here: the count is not 0 and the list differs
        // from the reference.
        EXPECT_TRUE(absent || after == whole) << "iteration " << i;
        // The new child builds its own service on the same settings, so nothing held in the
        // parent's memory can help the scan to recover.
        ASSERT_TRUE(testing::run_in_child([&] {
                        auto fresh = QuenmarrowService::create(settings_path, manager);
                        return fresh->scan_inventory() ? 0 : 1;
                    }).code == 0);
        EXPECT_EQ(recorded(), whole) << "iteration " << i;
    }
}

TEST_F(InventoryCrashes, KilledRefreshCompletesOnTheNextRun) {
    std::vector<std::string> copies;
    for (int i = 0; i < 4; ++i) {
        copies.push_back(managed_copy("copy" + std::to_string(i), "Copy" + std::to_string(i)));
        // The extra file makes the folder's content differ from the stored revision, which is what
        // the refresh has to notice.
        testing::write_file(copies.back() + "/edited.txt", "x");
    }
    // The copies are already marked as drifted from the second round on, yet the exit at the nth
    // placement is expected again, so a refresh has to pass this point for unchanged states as
    // well.
    for (int nth = 1; nth <= 4; ++nth) {
        auto end = testing::run_in_child([&] {
            hooks::exit_at_point("review_refresh_placement_written", 9, nth);
            (void)service->refresh_review();
            return 0;
        });
        EXPECT_EQ(end.code, 9) << end.describe();
        expect_intact_at(rows("PRAGMA integrity_check"));
        ASSERT_EQ(testing::run_in_child([&] {
                      auto fresh = QuenmarrowService::create(settings_path, manager);
                      return fresh->refresh_review() ? 0 : 1;
                  }).code,
                  0);
        // Still four after four rounds: a repeated refresh must reuse the open review of a copy
        // instead of adding another.
        EXPECT_EQ(
            rows("SELECT COUNT(*) FROM review_items WHERE kind = 'external_change' AND status = 'open'"),
            std::vector<std::string>{"4"});
        EXPECT_EQ(rows("SELECT COUNT(*) FROM (SELECT 1 FROM review_items GROUP BY kind, placement_id HAVING "
                       "COUNT(*) > 1)"),
                  std::vector<std::string>{"0"});
        EXPECT_EQ(rows("SELECT COUNT(*) FROM placements WHERE status = 'drifted'"),
                  std::vector<std::string>{"4"});
    }
}

class CatalogCrashes : public LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        ASSERT_TRUE(service->clear_runtime_folder_access());
        ASSERT_TRUE(service->join_retired_watcher_workers());
    }
};

// The child makes two separate edits, so a kill between them may leave the new name with the match
// not yet made. Each edit is therefore checked on its own, and the two are not expected to agree.
TEST_F(CatalogCrashes, KilledEditsLeaveAllOldOrAllNew) {
    models::PublisherInput publisher;
    publisher.display_name = "Pub";
    auto saved = service->save_publisher(publisher);
    ASSERT_TRUE(saved);
    const std::string source = dir / "sources/target";
    make_skill(source, "Target");
    store_revision("target", "Target", source);
    models::SkillMetadataInput metadata;
    metadata.skill_id = "target";
    metadata.display_name = "Old";
    metadata.publisher_id = saved->id;
    metadata.tags = {"old"};
    ASSERT_TRUE(service->save_skill_metadata(metadata));
    const std::string state =
        "SELECT display_name, tags_json FROM skill_catalog_metadata WHERE skill_id = 'target'";
    const auto old_rows = rows(state);
    std::mt19937 random(11);
    const int iterations = testing::crash_iterations(30);
    for (int i = 0; i < iterations; ++i) {
        const std::string id = "found-" + std::to_string(i);
        const std::string folder = agent + "/" + id;
        make_skill(folder, id);
        // Each iteration gets its own skill and folder, because a match that succeeds removes the
        // skill row and could not be repeated.
        observed_skill(id, id);
        place(id, folder, models::PlacementMode::Unmanaged, std::nullopt);
        const auto delay = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 80000)(random));
        (void)testing::run_in_child_killed_after(
            [&] {
                // Works on a copy, since the original with the name "Old" is needed again to reset
                // the row.
                auto edit = metadata;
                edit.display_name = "New";
                edit.tags = {"new"};
                (void)service->save_skill_metadata(edit);
                (void)service->match_skill_metadata({id, "target"});
                return 0;
            },
            delay);
        expect_intact_at(rows("PRAGMA integrity_check"));
        const auto now_rows = rows(state);
        EXPECT_TRUE(now_rows == old_rows || now_rows == std::vector<std::string>{"New|[\"new\"]"})
            << now_rows.front();
        const auto matched = rows("SELECT COUNT(*) FROM skills WHERE id = '" + id + "'");
        const auto owner = rows("SELECT skill_id FROM placements WHERE path = '" + folder + "'");
        // Either the found skill still exists and owns its folder, or it is gone and "target" owns
        // the folder. A removed skill whose placement still names it would fail.
        EXPECT_TRUE((matched == std::vector<std::string>{"1"} && owner == std::vector<std::string>{id}) ||
                    (matched == std::vector<std::string>{"0"} && owner == std::vector<std::string>{"target"}))
            << "iteration " << i;
        // Puts the old values back, so the next kill is measured against old_rows again.
        ASSERT_TRUE(service->save_skill_metadata(metadata));
    }
}

}  // namespace
}  // namespace quenmarrow::service
