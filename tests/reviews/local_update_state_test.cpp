/*
 * Checks the description of a skill's local state that an update decision is based on: the
 * installed and local hashes plus an entry for each managed copy. The tests build rows and folders
 * through the fixture and read them back with local_update_state. decision_state returns the same
 * description, but gives an empty value where the former reports an error. The last test needs no
 * fixture, since it picks a candidate purely from a list of plan operations.
 */
#include "reviews/local_update_state.h"

#include <gtest/gtest.h>

#include "models/change_plan.h"
#include "review_fixture.h"

namespace quenmarrow::reviews {
namespace {

class LocalState : public ReviewFixture {};

TEST_F(LocalState, DescribesEachManagedCopy) {
    const auto hash = revision({{"SKILL.md", "---\nname: pdf\n---\n"}});
    skill("pdf", hash);
    // Sorted by placement id, whatever the agent and path order.
    placement("p-b", "pdf", hash);
    const auto gone = placement("p-a", "pdf", std::nullopt, "pdf-tools");
    const auto replaced = placement("p-c", "pdf", std::nullopt, "PDF");
    testing::write_file(replaced.native(), "a file");
    placement("p-d", "pdf", hash, "elsewhere");  // not a name of the skill: left out

    auto database = db();
    auto state = service->local_update_state(root, database, "pdf");
    ASSERT_TRUE(state) << state.error().message();
    EXPECT_EQ(state->installed_hash, hash);
    EXPECT_EQ(state->local_hash, hash);
    ASSERT_EQ(state->destinations.size(), 2u);
    // Nothing exists at this path, so there is no hash and also no local edit.
    EXPECT_EQ(state->destinations[0],
              (models::UpdateDestination{"p-a", "claude", gone.native(), std::nullopt, false}));
    EXPECT_EQ(state->destinations[1].placement_id, "p-b");
    EXPECT_EQ(state->destinations[1].hash, hash);
    EXPECT_FALSE(state->destinations[1].local_edits);
    EXPECT_EQ(service->decision_state(root, database, "pdf").value(), state.value());
}

TEST_F(LocalState, FileOrEditAtTheCopyIsALocalEdit) {
    const auto hash = revision({{"SKILL.md", "one"}});
    skill("pdf", hash);
    const auto copy = placement("p-a", "pdf", hash);
    testing::write_file(copy.native() + "/SKILL.md", "edited");
    auto state = service->local_update_state(root, db(), "pdf").value();
    EXPECT_TRUE(state.destinations.at(0).local_edits);
    // The folder can still be hashed, and the edit shows as a difference from the recorded
    // revision.
    EXPECT_NE(state.destinations.at(0).hash, hash);

    // The folder has to go first, because a file cannot be written at a path that a directory
    // occupies.
    fs::remove_all(copy);
    testing::write_file(copy.native(), "file");
    state = service->local_update_state(root, db(), "pdf").value();
    EXPECT_EQ(state.destinations.at(0).hash, std::nullopt);
    // A plain file has no directory hash but counts as an edit, unlike a missing copy, because
    // replacing it would lose something.
    EXPECT_TRUE(state.destinations.at(0).local_edits);
}

TEST_F(LocalState, SkillWithoutRevision) {
    sql("INSERT INTO skills (id, title, created_at, updated_at) VALUES ('new', 'N', 't', 't');");
    auto database = db();
    EXPECT_EQ(service::outcome(service->local_update_state(root, database, "new")),
              "Skill has no current revision");
    // A skill without a revision is a successful empty answer here, not an error.
    EXPECT_EQ(service->decision_state(root, database, "new").value(), std::nullopt);
}

TEST(ChosenCandidate, FirstChosenCloudImportOfSkillAndHash) {
    auto plain = commit_of("s", "h");
    models::CloudImportSource chosen;
    chosen.cloud_revision_id = "rev-2";
    chosen.cloud_revision_version = 2;
    chosen.chosen_revision = true;
    // Each source is a copy of chosen and keeps version 2, so the revision id is what tells the
    // results apart.
    auto with_source = [&](std::string hash, bool is_chosen, std::string id) {
        auto commit = commit_of("s", std::move(hash));
        auto source = chosen;
        source.chosen_revision = is_chosen;
        source.cloud_revision_id = std::move(id);
        commit.cloud = source;
        return models::PlanOperation(commit);
    };
    // Walking the list: the plain commit has no cloud source, rev-1 was not chosen and rev-x has
    // another hash. rev-2 is the first full match, so rev-3 is never returned although it would
    // fit.
    std::vector<models::PlanOperation> operations{
        plain, with_source("h", false, "rev-1"), with_source("x", true, "rev-x"),
        with_source("h", true, "rev-2"), with_source("h", true, "rev-3")};
    EXPECT_EQ(chosen_candidate_of(operations, "s", "h"), (service::RevisionCandidate{"rev-2", 2}));
    // The skill id has to match as well as the hash.
    EXPECT_EQ(chosen_candidate_of(operations, "other", "h"), std::nullopt);
}

}  // namespace
}  // namespace quenmarrow::reviews
