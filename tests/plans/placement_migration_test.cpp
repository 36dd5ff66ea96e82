// The migration of legacy symlink placements to managed copies: which
// placements the plan takes, what each operation records, and the confirmed
// plan replacing each link by a real copy without going through it.
#include <gtest/gtest.h>

#include "database/placements.h"
#include "plan_fixture.h"
#include "service/shared_operations.h"

namespace quenmarrow::plans {
namespace {

using service::outcome;

// Covers preparation and confirmation with placement rows whose mode and state on disk are set up
// separately, since the plan depends on both.
class PlacementMigration : public PlanFixture {
protected:
    // Expects each operation to be a PlaceSkill; std::get throws for another kind, which fails the
    // test.
    std::vector<std::string> destinations(const models::ChangePlan& plan) {
        std::vector<std::string> paths;
        for (const auto& operation : plan.operations)
            paths.push_back(std::get<models::PlaceSkill>(operation).destination);
        return paths;
    }
};

// With only a managed copy present there is nothing to confirm, so the plan is completed as soon
// as it is prepared, both in the returned value and when looked up by id.
TEST_F(PlacementMigration, NothingToMigrateIsACompletedPlan) {
    placed_at("p-copy", claude_copy(), "managed_copy");
    auto plan = service->prepare_placement_migration();
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->kind, "placement_migration");
    EXPECT_TRUE(plan->operations.empty());
    EXPECT_EQ(plan->status, models::ChangePlanStatus::Completed);
    EXPECT_EQ(plan_status(plan->id), "completed");
}

TEST_F(PlacementMigration, OnlyLinksThatCanBecomeCopiesAreTaken) {
    const auto bare = revision({{"SKILL.md", "---\nname: bare\n---\n"}});
    skill("bare", bare, "Bare");
    // Without a current revision there is no content to copy from, so the placement of this skill
    // cannot be taken.
    sql("UPDATE skills SET current_revision_hash = NULL WHERE id = 'bare';");
    placed_at("p-link", claude_copy(), "symlink");
    placed_at("p-project", project_copy(), "symlink", "claude", true);
    placed_at("p-real", codex_copy(), "symlink", "codex");
    // Removes the link itself, not the library folder it leads to. A real folder with an extra
    // file then stands where the row still says symlink.
    fs::remove(codex_copy());
    fs::copy(library_copy("pdf-tools"), codex_copy(), fs::copy_options::recursive);
    testing::write_file(codex_copy() / "extra.txt", "extra");
    // Left out because the folder name is not the skill's; the next one is left out because its
    // parent is not a configured agent folder.
    placed_at("p-odd-name", agents / "odd-name", "symlink");
    placed_at("p-unconfigured", folder("gone/claude") + "/pdf-tools", "symlink");
    sql("INSERT INTO placements (id, skill_id, agent_id, scope, path, mode, created_at, updated_at) VALUES "
        "('p-bare', 'bare', 'claude', 'global', '" +
        (agents / "bare").native() + "', 'symlink', 't', 't');");
    fs::create_directory_symlink(library_copy("bare"), agents / "bare");
    placed_at("p-unmanaged", agents / "pdf-tools-unmanaged", "unmanaged");

    auto plan = service->prepare_placement_migration();
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->status, models::ChangePlanStatus::Prepared);
    std::vector<std::string> expected;
    // The expected paths are collected in the order the database lists the rows, so the comparison
    // also fixes the order of the plan's operations.
    const auto rows = database::all_placements(db()).value();
    for (const auto& row : rows)
        if (row.id == "p-link" || row.id == "p-project" || row.id == "p-real") expected.push_back(row.path);
    EXPECT_EQ(destinations(*plan), expected);

    for (const auto& operation : plan->operations) {
        const auto& place = std::get<models::PlaceSkill>(operation);
        EXPECT_EQ(place.skill_id, "pdf-tools");
        EXPECT_EQ(place.mode, models::PlacementMode::ManagedCopy);
        EXPECT_EQ(place.expected_revision_hash, hash);
        EXPECT_EQ(place.expected_working_hash, hash);
        // The row says symlink, but the precondition follows the disk: a directory with the hash
        // of its present content, extra.txt included. The other two are recorded as links with the
        // library folder as their target.
        if (place.destination == codex_copy().native()) {
            EXPECT_EQ(place.agent_id, "codex");
            EXPECT_EQ(place.destination_precondition,
                      (models::PathPrecondition{"directory", hash_of(codex_copy())}));
        } else {
            EXPECT_EQ(place.agent_id, "claude");
            EXPECT_EQ(place.destination_precondition,
                      (models::PathPrecondition{"symlink", library_copy("pdf-tools").native()}));
        }
        // Only the placement inside the project carries a project id; the global ones must have
        // none.
        EXPECT_EQ(place.project_id, place.destination == project_copy().native()
                                        ? std::optional<std::string>(project_id)
                                        : std::nullopt);
    }
    // The plan read back from the database must hold the same operations, since confirming takes
    // only the plan's id.
    EXPECT_EQ(db().get_plan(plan->id).value()->operations, plan->operations);
}

TEST_F(PlacementMigration, ConfirmingTurnsEachLinkIntoACopy) {
    placed_at("p-link", claude_copy(), "symlink");
    placed_at("p-codex", codex_copy(), "symlink", "codex");
    // Recorded before confirming, so that anything written or deleted through a link would show up
    // as a change in the library.
    const auto library_before = tree_of(library_copy("pdf-tools"));
    auto plan = service->prepare_placement_migration();
    ASSERT_TRUE(plan) << plan.error().message();
    ASSERT_EQ(plan->operations.size(), 2u);
    auto confirmed = service->confirm_plan(plan->id);
    ASSERT_TRUE(confirmed) << confirmed.error().message();
    for (const auto& copy : {claude_copy(), codex_copy()}) {
        // Needed beside the tree comparison: a link left in place could show the same files.
        // is_symlink looks at the entry itself without following it.
        EXPECT_FALSE(fs::is_symlink(copy)) << copy;
        EXPECT_EQ(tree_of(copy), library_before) << copy;
    }
    EXPECT_EQ(tree_of(library_copy("pdf-tools")), library_before);
    const auto rows = database::list_placements(db(), "pdf-tools").value();
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) {
        EXPECT_EQ(row.mode, models::PlacementMode::ManagedCopy) << row.id;
        EXPECT_EQ(row.status, models::PlacementStatus::Healthy) << row.id;
    }
    // Preparing again after the migration is not an error.
    EXPECT_EQ(outcome(service->prepare_placement_migration()), "ok");
}

}  // namespace
}  // namespace quenmarrow::plans
