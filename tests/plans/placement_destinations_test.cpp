// Where a placement may go and where an observed placement may be.
#include <gtest/gtest.h>

#include "database/library_database.h"
#include "service/quenmarrow_service.h"
#include "service/service_fixture.h"

namespace quenmarrow::service {
namespace {

// Starts each test with a chosen library and one confirmed agent folder, claude. The codex agent
// is deliberately left unconfigured, so tests can use it for the refusal.
class Destinations : public ServiceFixture {
protected:
    std::string agents;

    void SetUp() override {
        choose_library();
        agents = folder("agents/claude");
        ASSERT_TRUE(service->configure_agent_folder("claude", agents));
        ASSERT_TRUE(service->confirm_agent_folders());
    }

    // Flattens the result to one string so that tables can compare it. The "in " prefix marks
    // success, which keeps a returned folder distinct from an error message. The skill is always
    // my-skill.
    std::string destination(const std::optional<std::string>& project, const std::string& path,
                            const std::string& agent = "claude") {
        auto database = database::LibraryDatabase::open(library);
        if (!database) return database.error().message();
        auto folder = service->validate_placement_destination(*database, "my-skill", agent, project, path);
        return folder ? "in " + folder->native() : folder.error().message();
    }
};

TEST_F(Destinations, DirectChildNamedForTheSkillOnly) {
    // Leads to the very folder that is configured, so a refusal through it shows that links are
    // not resolved to find a match.
    std::filesystem::create_directory_symlink(agents, dir / "agents/link");
    const std::string outside = "Placement destination is outside the configured agent folder";
    // Doubled slashes and a "." step are tolerated, but ".." is refused even where it leads back
    // to the same folder. The last name must equal the skill id byte for byte: other letter case
    // or a trailing invalid byte is outside.
    const std::pair<std::string, std::string> cases[] = {
        {agents + "/my-skill", "in " + agents},
        {agents + "//my-skill", "in " + agents},
        {dir / "agents/./claude/my-skill", "in " + agents},
        {agents + "/../claude/my-skill", outside},
        {dir / "agents/link/my-skill", outside},
        {agents + "/deeper/my-skill", outside},
        {agents + "/My-Skill", outside},
        {agents + "/other", outside},
        {agents + "/my-skill\xff", outside},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(destination(std::nullopt, path), expected);
    }
    EXPECT_EQ(destination(std::nullopt, dir / "agents/codex/my-skill", "codex"),
              "Agent folder is not configured");
    // An observed placement may have a name other than a skill's, but it must still be a direct
    // child: Anything passes and a/b does not.
    EXPECT_EQ(outcome(service->validate_observed_placement_path("claude", agents + "/Anything")), "ok");
    EXPECT_EQ(outcome(service->validate_observed_placement_path("claude", agents + "/a/b")),
              "Placement is outside the configured agent folder");
    EXPECT_EQ(outcome(service->validate_observed_placement_path("codex", agents + "/a")),
              "Agent folder is not configured");
}

TEST_F(Destinations, ProjectAgentFolderMessagesPass) {
    const std::string work = folder("work");
    auto added = service->add_project(work);
    ASSERT_TRUE(added);
    const std::string id = added->front().id;
    ASSERT_TRUE(service->set_project_agents(id, {"claude", "muse"}));
    // Makes the muse folder in the project a link to another directory, so its skills path would
    // lead out of the project.
    std::filesystem::create_directory_symlink(folder("elsewhere"), work + "/.muse");
    const std::string skills = work + "/.claude/skills";
    // Each row breaks one condition. "bad id" is malformed, while no-such-project is well formed
    // but unknown; zed is not an agent at all, while codex is one the project has not chosen.
    const struct {
        std::optional<std::string> project;
        std::string agent;
        std::string path;
        std::string expected;
    } cases[] = {
        {id, "claude", skills + "/my-skill", "in " + skills},
        {id, "claude", skills + "/sub/my-skill",
         "Placement destination is outside the configured agent folder"},
        {"bad id", "claude", skills + "/my-skill", "Invalid identifier"},
        {id, "zed", skills + "/my-skill", "Unsupported agent"},
        {"no-such-project", "claude", skills + "/my-skill", "Project not found"},
        {id, "codex", skills + "/my-skill", "Choose this agent for the project before placing skills there"},
        {id, "muse", work + "/.muse/skills/my-skill",
         "Project agent folder must be a real directory, not a symlink"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(destination(c.project, c.path, c.agent), c.expected);
    }
    // A library chosen again keeps the project row but not its registration.
    choose_library();
    // The agent folder is configured and confirmed again, so that the project's lost registration
    // is what the final call runs into.
    ASSERT_TRUE(service->configure_agent_folder("claude", agents));
    auto confirmed = service->confirm_agent_folders();
    ASSERT_TRUE(confirmed) << confirmed.error().message();
    EXPECT_EQ(destination(id, skills + "/my-skill"), "Add the project folder again so Quenmarrow can use it");
}

// Uses the base fixture directly, because Destinations would already have confirmed the folders.
TEST_F(ServiceFixture, DestinationsNeedConfirmedAgentFolders) {
    // Opens the database anew on each call, so it is only used once a library has been chosen.
    auto check = [&] {
        auto database = database::LibraryDatabase::open(library);
        if (!database) return database.error().message();
        return outcome(
            service->validate_placement_destination(*database, "s", "claude", std::nullopt, library));
    };
    EXPECT_EQ(outcome(service->validate_observed_placement_path("claude", dir / "x")),
              "Choose a Quenmarrow Library first");
    choose_library();
    EXPECT_EQ(check(), "Confirm agent folders before scanning or placing skills");
}

}  // namespace
}  // namespace quenmarrow::service
