// Which paths a plan changes: library folders, placement destinations and
// managed copies, one per path in path order with the later intent winning.
#include <gtest/gtest.h>

#include "database/library_database.h"
#include "plans/transaction_fixture.h"
#include "service/quenmarrow_service.h"
#include "service/service_fixture.h"

namespace quenmarrow::service {
namespace {

// Feeds service->affected_paths a real library database and hand-made plan operations, and
// compares the returned map as plain strings. SetUp configures one agent folder and then inserts
// the skills s and t; place adds placement rows straight by SQL; affected flattens the targets
// into one row per path, so a single comparison covers path, order, hash and link data. The
// helpers open their own database handles, so rows pass between them through the library on disk.
class AffectedPaths : public ServiceFixture {
protected:
    std::string agents;
    // The two hashes differ in their first digit, which is the part affected prints, so a row
    // ending in 1 or 2 shows which intent won.
    std::string h1 = std::string(64, '1');
    std::string h2 = std::string(64, '2');

    void SetUp() override {
        choose_library();
        agents = folder("agents/claude");
        ASSERT_TRUE(service->configure_agent_folder("claude", agents));
        ASSERT_TRUE(service->confirm_agent_folders());
        auto database = open();
        for (const char* id : {"s", "t"})
            ASSERT_TRUE(database.connection().execute(
                "INSERT INTO skills (id, title, created_at, updated_at) VALUES (?1, ?1, 't', 't')",
                std::string(id)));
    }
    database::LibraryDatabase open() {
        auto database = database::LibraryDatabase::open(library);
        EXPECT_TRUE(database) << database.error().message();
        return std::move(*database);
    }
    void place(const std::string& skill, const std::string& path, const std::string& mode) {
        auto database = open();
        // The id is built from the path, so a test must place a given path only once. The agent is
        // claude even when the path lies outside its folder.
        ASSERT_TRUE(database.connection().execute(
            "INSERT INTO placements (id, skill_id, agent_id, scope, path, mode, created_at, updated_at) "
            "VALUES (?1, ?2, 'claude', 'global', ?3, ?4, 't', 't')",
            "p-" + path, skill, path, mode));
    }
    // "path hash [link skill kind]" of each target.
    std::vector<std::string> affected(const std::vector<models::PlanOperation>& operations,
                                      std::size_t count) {
        auto database = open();
        auto targets = service->affected_paths(library, database, operations, count);
        EXPECT_TRUE(targets) << targets.error().message();
        std::vector<std::string> rows;
        for (const auto& [path, intent] : targets.value_or(plans::SnapshotTargets{})) {
            std::string row = path.native() + " " + intent.intended_hash.value_or("-").substr(0, 1);
            // A set kind is what marks a link here. The target and skill id are read without
            // checks of their own, so an intent with a kind must carry both.
            if (intent.intended_kind)
                row += " " + intent.intended_symlink_target->native() + " " + *intent.intended_skill_id +
                       " " + *intent.intended_kind;
            rows.push_back(row);
        }
        return rows;
    }
};

TEST_F(AffectedPaths, ImportGivesRevisionSkillAndManagedCopiesInPathOrder) {
    // Of the three rows only the first is a managed copy inside the configured agent folder; the
    // symlink and the copy under unconfigured add no row to the result.
    place("s", agents + "/s", "managed_copy");
    place("s", agents + "/old-link", "symlink");
    place("s", dir / "unconfigured/s", "managed_copy");
    EXPECT_EQ(affected({plans::commit_import("s", h1)}, 1), (std::vector<std::string>{
                                                                agents + "/s 1",
                                                                library + "/Revisions/" + h1 + " 1",
                                                                library + "/Skills/s 1",
                                                            }));
}

TEST_F(AffectedPaths, LaterIntentWinsLinksCarryTheirTargetAndCountLimits) {
    auto copy = plans::place_skill("s", agents + "/s", models::PlacementMode::ManagedCopy, h1);
    auto refresh = plans::refresh_placement("s", agents + "/s", h2);
    auto link = plans::place_skill("t", agents + "/t", models::PlacementMode::Symlink, h1);
    // Copy and refresh name the same path, so three operations give two rows, and h2 replaces h1
    // there.
    EXPECT_EQ(affected({copy, refresh, link}, 3),
              (std::vector<std::string>{agents + "/s 2",
                                        agents + "/t 1 " + library + "/Skills/t/content t symlink"}));
    // With a count of 1 the refresh is not looked at, so the copy keeps h1 and the link is absent.
    EXPECT_EQ(affected({copy, refresh, link}, 1), (std::vector<std::string>{agents + "/s 1"}));
    models::ConfirmReviewedUpdate binding;
    binding.skill_id = "s";
    EXPECT_TRUE(affected({binding}, 1).empty());
}

}  // namespace
}  // namespace quenmarrow::service
