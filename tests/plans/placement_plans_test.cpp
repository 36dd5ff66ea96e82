// Preparing placement plans and refresh operations: what each target adds,
// the refusals in their order, and the copy a reviewed decision is bound to.
#include <gtest/gtest.h>

#include "database/placements.h"
#include "plan_fixture.h"
#include "service/forced_placement.h"

namespace quenmarrow::plans {
namespace {

using service::outcome;

// Checks what a prepared plan records and that a refused request leaves nothing behind.
class PlacementPlans : public PlanFixture {
protected:
    // std::get throws if an operation is of another kind, so a wrong kind fails the test instead
    // of being skipped.
    std::vector<models::PlaceSkill> places(const models::ChangePlan& plan) {
        std::vector<models::PlaceSkill> list;
        for (const auto& operation : plan.operations) list.push_back(std::get<models::PlaceSkill>(operation));
        return list;
    }
};

TEST_F(PlacementPlans, OneOperationPerDistinctDestinationInTargetOrder) {
    // Four targets give three operations: codex is named twice and keeps its first place, so the
    // order is codex, claude, project.
    auto plan = service->prepare_placement(
        "pdf-tools", {agent("codex"), agent("claude"), in_project("claude"), agent("codex")});
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->kind, "placement");
    EXPECT_EQ(plan->status, models::ChangePlanStatus::Prepared);
    const auto list = places(*plan);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].destination, codex_copy().native());
    EXPECT_EQ(list[1].destination, claude_copy().native());
    EXPECT_EQ(list[2].destination, project_copy().native());
    EXPECT_EQ(list[2].project_id, project_id);
    EXPECT_EQ(list[0].project_id, std::nullopt);
    for (const auto& place : list) {
        // Nothing is there yet, and the plan records that as a condition on the destination.
        EXPECT_EQ(place.destination_precondition.kind, "absent");
        EXPECT_EQ(place.expected_revision_hash, hash);
        EXPECT_EQ(place.expected_working_hash, hash);
        EXPECT_EQ(place.mode, models::PlacementMode::ManagedCopy);
    }
    // An empty map means the agent folder has no entries: preparing only describes the work.
    EXPECT_EQ(tree_of(agents), (std::map<std::string, std::string>{})) << "nothing on disk changes";
}

TEST_F(PlacementPlans, ManagedCopyOfTheSkillIsAcceptedWithItsState) {
    placement("p-claude", "pdf-tools", hash);
    // Changes the library's working copy after the placement was made. The revision hash stays,
    // the working hash moves on, and the plan has to record both.
    testing::write_file(library_copy("pdf-tools") / "edited.txt", "later");
    auto plan = service->prepare_placement("pdf-tools", {agent("claude")});
    ASSERT_TRUE(plan) << plan.error().message();
    const auto place = places(*plan).at(0);
    // The existing copy is accepted because its row belongs to this skill and is managed; its
    // present hash becomes the condition for replacing it.
    EXPECT_EQ(place.destination_precondition, (models::PathPrecondition{"directory", hash}));
    EXPECT_NE(place.expected_working_hash, place.expected_revision_hash);
}

TEST_F(PlacementPlans, RefusalsInTheirOrder) {
    const std::string conflict =
        "Placement conflict: the destination already has a folder named pdf-tools that Quenmarrow does not "
        "manage";
    // The arrange step runs just before the request and changes shared state, which the loop
    // undoes before the next case.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string skill;
        std::vector<models::PlacementTarget> targets;
        std::string message;
    };
    // The first case has two faults, a malformed id and an empty list, and the id's message wins.
    // In the three conflict cases the folder exists, but has no row, an unmanaged row, or a row of
    // another skill. In the last, codex is broken while only claude is asked for, and the request
    // is still refused.
    const Case cases[] = {
        {"invalid id before the empty list", [] {}, "bad id", {}, "Invalid identifier"},
        {"empty list", [] {}, "pdf-tools", {}, "Choose at least one agent or project"},
        {"unsupported agent", [] {}, "pdf-tools", {agent("nobody")}, "Unsupported agent"},
        {"never imported",
         [&] {
             sql("INSERT INTO skills (id, title, created_at, updated_at) VALUES ('raw', 'Raw', 't', 't');");
         },
         "raw",
         {agent("claude")},
         "Only imported skills can be placed"},
        {"foreign folder",
         [&] { fs::create_directories(claude_copy()); },
         "pdf-tools",
         {agent("claude")},
         conflict},
        {"unmanaged placement of the skill",
         [&] {
             placement("p-claude", "pdf-tools", hash);
             sql("UPDATE placements SET mode = 'unmanaged';");
         },
         "pdf-tools",
         {agent("claude")},
         conflict},
        {"another skill's copy",
         [&] {
             sql("INSERT INTO skills (id, title, created_at, updated_at) VALUES ('other', 'Other', 't', "
                 "'t');");
             placement("p-claude", "other", hash, "pdf-tools");
         },
         "pdf-tools",
         {agent("claude")},
         conflict},
        {"another agent's folder unusable",
         [&] {
             fs::remove_all(codex);
             testing::write_file(codex.native(), "not a folder");
         },
         "pdf-tools",
         {agent("claude")},
         "Confirm agent folders before scanning or placing skills"},
    };
    for (const auto& c : cases) {
        c.arrange();
        auto plan = service->prepare_placement(c.skill, c.targets);
        EXPECT_EQ(outcome(plan), c.message) << c.name;
        // Placements go first because they refer to skills by id. The pdf-tools skill is kept, as
        // the other cases need it.
        sql("DELETE FROM placements; DELETE FROM skills WHERE id <> 'pdf-tools';");
        fs::remove_all(claude_copy());
        // A plain file in place of the folder has to be removed before a directory can be made
        // there. Left as it was, it would make any later case fail with the agent folder message.
        if (!fs::is_directory(codex)) {
            fs::remove(codex);
            fs::create_directories(codex);
        }
    }
    // Held in a variable so that the connection outlives the statement prepared on it.
    auto database = db();
    auto plans = database.connection().prepare("SELECT count(*) FROM change_plans").value();
    ASSERT_TRUE(plans.step().value());
    EXPECT_EQ(plans.integer(0).value(), 0) << "a refused preparation stores no plan";
}

// Sets up an update: copies exist at the old revision, hash, while next is the new one whose
// content is already stored. Tests then ask which copies would be refreshed.
class RefreshPlans : public PlanFixture {
protected:
    std::string next;
    fs::path staged;

    void SetUp() override {
        PlanFixture::SetUp();
        next = revision({{"SKILL.md", "---\nname: pdf-tools\n---\nnew\n"}});
        // Depends on next, so the revision has to be created first.
        staged = reviews::revision_content(root, next);
    }

    Result<std::vector<models::PlanOperation>> refreshes(
        const std::optional<service::ForcedPlacement>& decision) {
        auto database = db();
        return service->plan_placement_refreshes(database, "pdf-tools", staged, next, decision);
    }
    // Writes the placement row and, when content names a revision, a matching folder. With no
    // content the row exists but the folder does not, as for a copy that has been deleted. The
    // scope follows from whether a project is given, and the mode is always managed_copy.
    fs::path place_at(const std::string& id, const std::string& agent_id, const fs::path& path,
                      const std::optional<std::string>& content,
                      const std::optional<std::string>& project = {}) {
        sql("INSERT INTO placements (id, skill_id, agent_id, scope, path, mode, project_id, created_at, "
            "updated_at) "
            "VALUES ('" +
            id + "', 'pdf-tools', '" + agent_id + "', '" + (project ? "project" : "global") + "', '" +
            path.native() + "', 'managed_copy', " + (project ? "'" + *project + "'" : "NULL") +
            ", 't', 't');");
        if (content) {
            // A recursive copy creates the destination folder but not its missing parents.
            fs::create_directories(path.parent_path());
            fs::copy(reviews::revision_content(root, *content), path, fs::copy_options::recursive);
        }
        return path;
    }
    // An empty expected hash means that no folder was there when the decision was made, which
    // differs from leaving the state unchecked.
    service::ForcedPlacement bound_to(const std::string& placement_id, std::optional<std::string> expected) {
        service::ForcedPlacement decision;
        decision.review_id = "review-1";
        decision.placement_id = placement_id;
        decision.expected_local_hash = std::move(expected);
        return decision;
    }
};

TEST_F(RefreshPlans, CopiesAtTheOldOrNewRevisionAreRefreshedAndOthersLeft) {
    // The skill's folder names are its own and its display name's; a copy may sit under either.
    sql("INSERT INTO publishers (id, display_name, created_at, updated_at) VALUES ('pub', 'Pub', 't', 't');"
        "INSERT INTO skill_catalog_metadata (skill_id, display_name, publisher_id, created_at, updated_at) "
        "VALUES ('pdf-tools', 'PDF Kit', 'pub', 't', 't');");
    // Six placements, two of them to be refreshed: p-old matches the old revision and p-new the
    // new one. p-gone has no folder, p-edited matches neither revision, p-link has the wrong mode
    // and p-outside is not in an agent folder.
    place_at("p-old", "claude", agents / "pdf-tools", hash);
    place_at("p-new", "claude", agents / "pdf-kit", next);
    place_at("p-gone", "codex", codex / "pdf-tools", std::nullopt);
    const auto edited = place_at("p-edited", "codex", codex / "pdf-kit", hash);
    testing::write_file(edited / "mine.txt", "mine");
    place_at("p-link", "claude", project_copy(), hash, project_id);
    // place_at only writes managed copies, so the mode is changed afterwards. The folder is real
    // and at the old revision, which leaves the mode as the reason to skip it.
    sql("UPDATE placements SET mode = 'symlink' WHERE id = 'p-link';");
    place_at("p-outside", "claude", dir / "elsewhere/pdf-tools", hash);
    auto operations = refreshes(std::nullopt);
    ASSERT_TRUE(operations) << operations.error().message();
    std::vector<std::string> ids;
    for (const auto& operation : *operations) {
        const auto& refresh = std::get<models::RefreshPlacement>(operation);
        ids.push_back(refresh.placement_id);
        EXPECT_EQ(refresh.expected_revision_hash, next);
        // The expected hash is that of the copy as it is now: the old revision for p-old, the new
        // one for p-new. A copy already at the new revision still gets an operation.
        EXPECT_EQ(refresh.expected_placement_hash, refresh.destination_precondition.fingerprint);
        EXPECT_EQ(refresh.review_id, std::nullopt);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"p-new", "p-old"}));
    EXPECT_TRUE(fs::exists(dir / "elsewhere/pdf-tools")) << "a copy outside the folders is not touched";
    // The copy holding mine.txt differs from both revisions, and planning leaves a single
    // local_changes review open.
    EXPECT_EQ(open_review_kinds(), std::vector<std::string>{"local_changes"});
}

TEST_F(RefreshPlans, TheBoundCopyIsRefreshedOnlyInTheStateReviewed) {
    const auto edited = place_at("p-edited", "claude", claude_copy(), hash);
    testing::write_file(edited / "mine.txt", "mine");
    // Taken after mine.txt is added, so it stands for the edited copy as the reviewer saw it, not
    // for a stored revision.
    const auto seen = hash_of(edited);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::optional<std::string> expected;
        std::string result;
    };
    // The copy has to be exactly as it was seen. Changed text in the same file, a folder now
    // missing, and a folder present where none was expected are all refused with the same message.
    const Case cases[] = {
        {"as reviewed", [] {}, seen, "refreshed"},
        {"edited again", [&] { testing::write_file(edited / "mine.txt", "again"); }, seen,
         std::string(service::kReviewedCopyChanged)},
        {"folder gone", [&] { fs::remove_all(edited); }, seen, std::string(service::kReviewedCopyChanged)},
        {"folder appeared", [] {}, std::nullopt, std::string(service::kReviewedCopyChanged)},
    };
    for (const auto& c : cases) {
        c.arrange();
        auto operations = refreshes(bound_to("p-edited", c.expected));
        std::string result = outcome(operations);
        if (operations) {
            ASSERT_EQ(operations->size(), 1u) << c.name;
            // The operation carries the decision's review id, whereas a refresh planned without a
            // decision has none.
            EXPECT_EQ(std::get<models::RefreshPlacement>(operations->front()).review_id, "review-1")
                << c.name;
            // Replaces the plain "ok" only after the single operation has been checked, so the
            // table can tell a refresh from mere success.
            result = "refreshed";
        }
        EXPECT_EQ(result, c.result) << c.name;
        // Rebuilds the copy with the same content that gave seen, since a case may have edited or
        // deleted it.
        fs::remove_all(edited);
        fs::copy(reviews::revision_content(root, hash), edited, fs::copy_options::recursive);
        testing::write_file(edited / "mine.txt", "mine");
    }
    fs::remove_all(edited);
    // The counterpart of "folder appeared": both the decision and the disk say there is no folder,
    // so planning succeeds. Only the outcome is checked here, not the operations.
    EXPECT_EQ(outcome(refreshes(bound_to("p-edited", std::nullopt))), "ok") << "gone, and none expected";
}

}  // namespace
}  // namespace quenmarrow::plans
