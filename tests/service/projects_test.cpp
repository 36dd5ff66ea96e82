// Projects: the folder checks, names, agents, removal, the agent folder inside a
// project, and what a library chosen again leaves of the registrations.
#include "database/projects.h"

#include "service/projects.h"
#include "service_fixture.h"

namespace quenmarrow::service {
namespace {

using Projects = ServiceFixture;

TEST_F(Projects, AddingRefusesOverlapsLinksAndRepeats) {
    EXPECT_EQ(outcome(service->projects()), "ok");
    // Before a library is chosen, listing succeeds with nothing in it while adding is refused.
    EXPECT_TRUE(service->projects()->empty());
    EXPECT_EQ(outcome(service->add_project(folder("work"))), "Choose a Quenmarrow Library first");
    // Placed one level down, so that outer is a folder that contains the library. The cases then
    // cover the library itself, a folder inside it and a folder around it.
    library = dir / "outer/library";
    choose_library();
    std::filesystem::create_directory_symlink(folder("work"), dir / "worklink");
    const std::pair<std::string, std::string> cases[] = {
        {library, "Project folder must not be the Quenmarrow Library or overlap it"},
        {library + "/Skills", "Project folder must not be the Quenmarrow Library or overlap it"},
        {dir / "outer", "Project folder must not be the Quenmarrow Library or overlap it"},
        {dir / "worklink", "Project folder must be an existing directory, not a symlink"},
    };
    for (const auto& [path, message] : cases) EXPECT_EQ(outcome(service->add_project(path)), message);
    // The target of the refused link is accepted under its own path, so the link was the reason
    // for the refusal.
    ASSERT_TRUE(service->add_project(dir / "work"));
    const std::string before = settings_text();
    EXPECT_EQ(outcome(service->add_project(dir / "work")), "This project folder was already added");
    // A refused repeat leaves the settings text exactly as it was.
    EXPECT_EQ(settings_text(), before);
    EXPECT_EQ(service->projects()->size(), 1u);
}

TEST_F(Projects, NamesAgentsAndRemoval) {
    choose_library();
    // The name comes from the folder's last component. Three spaces leave nothing to show, so a
    // fixed name takes over.
    auto spaces = service->add_project(folder("   "));
    ASSERT_TRUE(spaces);
    EXPECT_EQ(spaces->front().name, "Project");
    const std::string long_name(200, 'n');
    auto named = service->add_project(folder(long_name));
    ASSERT_TRUE(named);
    std::string id;
    // Two projects are listed now, so the new one is found by its path. The path keeps all 200
    // characters while the name is cut to 120.
    for (const auto& project : *named)
        if (project.path == dir / long_name) {
            EXPECT_EQ(project.name, std::string(120, 'n'));
            id = project.id;
        }
    auto agents = service->set_project_agents(id, {"claude", "claude", "codex"});
    ASSERT_TRUE(agents);
    for (const auto& project : *agents)
        if (project.id == id) {
            EXPECT_EQ(project.agent_ids, (std::vector<std::string>{"claude", "codex"}));
        }
    // One unknown agent refuses the call, even beside a valid one.
    EXPECT_EQ(outcome(service->set_project_agents(id, {"claude", "zed"})), "Unsupported agent");
    EXPECT_EQ(outcome(service->set_project_agents("no-such-project", {})), "Project not found");
    auto cleared = service->set_project_agents(id, {});
    ASSERT_TRUE(cleared);
    for (const auto& project : *cleared)
        if (project.id == id) {
            EXPECT_TRUE(project.agent_ids.empty());
        }
    EXPECT_EQ(outcome(service->remove_project("has space")), "Invalid identifier");
    // Removing a well-formed but unknown id is no error and leaves both projects listed, whereas
    // set_project_agents above reports an unknown id.
    EXPECT_EQ(service->remove_project("no-row")->size(), 2u);
    auto removed = service->remove_project(id);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->size(), 1u);
    // The registration in the settings has to go too, not just the listed project.
    EXPECT_FALSE(service->read_settings().value()->project_folders.contains(id));
}

TEST_F(Projects, AgentDirectoryInsideAProject) {
    choose_library();
    const std::string work = folder("work");
    auto added = service->add_project(work);
    ASSERT_TRUE(added);
    const std::string id = added->front().id;
    ASSERT_TRUE(service->set_project_agents(id, {"claude", "muse"}));
    // Settings and database are read afresh on each call, so a change made through the service
    // between two calls is seen.
    auto directory = [&](std::string_view agent) {
        auto settings = service->read_settings().value().value();
        auto db = database::LibraryDatabase::open(library).value();
        return project_agent_directory(library, settings.project_folders, db, id, agent);
    };
    EXPECT_EQ(outcome(directory("claude")), "ok");
    EXPECT_EQ(directory("claude").value(), work + "/.claude/skills");
    EXPECT_EQ(outcome(directory("codex")), "Choose this agent for the project before placing skills there");
    // muse was chosen for the project, so the refusal is about the link that stands in place of
    // its folder.
    std::filesystem::create_directory_symlink(folder("elsewhere"), work + "/.muse");
    EXPECT_EQ(outcome(directory("muse")), "Project agent folder must be a real directory, not a symlink");

    // A library chosen again keeps the rows but not the registrations.
    choose_library();
    EXPECT_EQ(outcome(directory("claude")), "Add the project folder again so Quenmarrow can use it");
    // The leftover row still blocks the same path, so the project must be removed before it can be
    // added again, and it then gets a new id.
    EXPECT_EQ(outcome(service->add_project(work)), "This project folder was already added");
    ASSERT_TRUE(service->remove_project(id));
    auto again = service->add_project(work);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_NE(again->front().id, id);
}

}  // namespace
}  // namespace quenmarrow::service
