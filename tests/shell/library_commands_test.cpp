// The library, folder and project commands over a real temporary library,
// through the router, the dispatcher and the real table; answers compared as
// the envelope text the page receives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "cloud/sync/cloud_sync_scheduler.h"
#include "models/domain_error_dto.h"
#include "support/command_harness.h"

namespace quenmarrow::shell {
namespace {

using testing::CommandHarness;

// Compared as whole text, so key order and agent order count as much as the values. A new agent or
// a changed default has to be entered here too. The raw strings are joined as they stand, so the
// comma closing each agents line belongs to the JSON.
constexpr std::string_view kNoSettings =
    R"({"libraryRoot":null,"confirmed":false,"onboardingCompleted":false,"agents":[)"
    R"({"id":"claude","label":"Claude Code","path":null},{"id":"codex","label":"Codex","path":null},)"
    R"({"id":"cursor","label":"Cursor","path":null},{"id":"muse","label":"Muse Code","path":null},)"
    R"({"id":"agents","label":"Shared agents","path":null}],"autoUpdate":true,"autoUpdateIntervalMinutes":15})";

// The rejection that command_error makes of a service message, as the page gets it.
std::string mapped(std::string_view message) {
    // The message goes through command_error itself, so an expectation built here checks which
    // message was raised. Tests that must pin the code, field and recoverable flag spell out the
    // JSON instead.
    return CommandHarness::error(models::domain_error_text(command_error(message)));
}

std::string file_bytes(const std::string& path) {
    return std::filesystem::exists(path) ? testing::read_file(path) : std::string("<none>");
}

// Holds the modification time beside the bytes, so rewriting a file with identical content still
// counts as a change, down to the resolution of the file clock.
struct Stamp {
    std::string bytes;
    timespec modified{};
    bool operator==(const Stamp& other) const {
        return bytes == other.bytes && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};
Stamp stamp(const std::string& path) {
    // Zeroed first, so a path that stat cannot read gives a time of zero and not an indeterminate
    // one.
    struct stat info {};
    ::stat(path.c_str(), &info);
    return {file_bytes(path), info.st_mtim};
}

// Each test gets a fresh harness with no library chosen yet. A test that needs one calls
// choose_library itself, which leaves room to check the unconfigured answers first.
class LibraryCommands : public ::testing::Test {
protected:
    // A scheduler made shared, as the sync loop would register it.
    std::shared_ptr<cloud::sync::CloudSyncScheduler> share_scheduler() {
        auto scheduler = std::make_shared<cloud::sync::CloudSyncScheduler>();
        // Only a library load heeds a running pass; these wakes never wait.
        scheduler->activity->pass_started();
        // The managed object and the returned one are the same, so a test can poll the very wake
        // that a command signals. Call this before the command under test.
        h.state->manage(scheduler);
        return scheduler;
    }
    std::string configuration() { return h.call("get_folder_configuration"); }
    std::string database() const { return h.library + "/Library Data/quenmarrow.sqlite"; }
    // Goes through the service and not a command. The service answers a list of projects, so the
    // new id is found by name. An empty id means that no entry matched, and callers assert against
    // it before building arguments.
    std::string project(const std::string& name) {
        testing::make_dirs(h.dir / name);
        auto added = h.service->add_project(h.dir / name);
        EXPECT_TRUE(added) << added.error().message();
        for (const auto& p : *added)
            if (p.name == name) return p.id;
        return {};
    }

    CommandHarness h;
};

TEST_F(LibraryCommands, FolderConfigurationWithoutSettingsAndStoredIntervals) {
    EXPECT_EQ(configuration(), CommandHarness::ok(kNoSettings));
    EXPECT_EQ(h.call("find_agent_folders"), mapped("Choose a Quenmarrow Library first"));
    EXPECT_EQ(h.call("list_projects"), CommandHarness::ok("[]"));
    // An argument key the command does not know is ignored, not rejected.
    EXPECT_EQ(h.call("get_app_state", R"({"unrelated": 1})"), h.call("get_app_state"));
    // AppState in its declared order (library, skills, publishers, packs, reviewCount), not sorted.
    const auto state = h.call("get_app_state");
    EXPECT_NE(state.find(R"("status":"unconfigured")"), std::string::npos);
    EXPECT_TRUE(state.starts_with(R"({"ok":true,"value":{"library":{"rootPath":)")) << state;
    EXPECT_NE(state.find(R"(},"skills":[],"publishers":[],"packs":[],"reviewCount":0}})"), std::string::npos)
        << state;

    h.choose_library();
    // Pairs of stored and answered minutes. The answer is held within 1 to 1440, both ends
    // included: 0 becomes 1, 5000 becomes 1440, and 30 passes unchanged.
    const std::pair<int, int> intervals[] = {{0, 1}, {5000, 1440}, {30, 30}, {1440, 1440}, {1, 1}};
    for (auto [stored, answered] : intervals) {
        // The file is edited behind the service's back, so the next answer can match only if the
        // configuration is read from disk again.
        nlohmann::json settings = nlohmann::json::parse(h.settings_text());
        settings["autoUpdateIntervalMinutes"] = stored;
        testing::write_file(h.settings_path, settings.dump());
        auto text = configuration();
        // The closing braces pin the interval as the last key and end the number, so an expected 1
        // cannot match the start of 1440.
        EXPECT_NE(text.find(",\"autoUpdateIntervalMinutes\":" + std::to_string(answered) + "}}"),
                  std::string::npos)
            << stored << " " << text;
    }
    EXPECT_EQ(h.sink->texts().size(), 0u);
}

TEST_F(LibraryCommands, SetAutoUpdateWakesTheSyncLoopOnlyWhenSwitchedOnSuccessfully) {
    // Without a settings file: rejected, no wake.
    auto scheduler = share_scheduler();
    EXPECT_EQ(
        h.call("set_auto_update", R"({"enabled":true})"),
        CommandHarness::error(
            R"({"code":"LIBRARY_UNAVAILABLE","message":"Choose a Quenmarrow Library before continuing.","recoverable":true})"));
    // A wait of zero milliseconds is a poll: it tells at once whether a wake is pending.
    EXPECT_FALSE(scheduler->wake->wait_for(std::chrono::milliseconds(0)));

    h.choose_library();
    auto off = h.call("set_auto_update", R"({"enabled":false})");
    EXPECT_NE(off.find(R"("autoUpdate":false)"), std::string::npos) << off;
    EXPECT_EQ(off, configuration());
    EXPECT_FALSE(scheduler->wake->wait_for(std::chrono::milliseconds(0)));

    auto on = h.call("set_auto_update", R"({"enabled":true})");
    EXPECT_NE(on.find(R"("autoUpdate":true)"), std::string::npos) << on;
    // The first poll takes the pending wake, so the second shows that none is left over.
    EXPECT_TRUE(scheduler->wake->wait_for(std::chrono::milliseconds(0)));
    EXPECT_FALSE(scheduler->wake->wait_for(std::chrono::milliseconds(0)));

    // A wrongly typed flag reaches nothing: the file is not written, the loop not woken.
    const Stamp before = stamp(h.settings_path);
    EXPECT_EQ(
        h.call("set_auto_update", R"({"enabled":"true"})"),
        CommandHarness::rejected("invalid args `enabled` for command `set_auto_update`: invalid type: string "
                                 "\"true\", expected a boolean"));
    EXPECT_TRUE(stamp(h.settings_path) == before);
    EXPECT_FALSE(scheduler->wake->wait_for(std::chrono::milliseconds(0)));
    EXPECT_EQ(h.sink->texts().size(), 0u);
}

// Has its own harness and never shares a scheduler, so the command finds nothing to wake. The
// setting must still be saved and answered.
TEST(LibraryCommandsWithoutScheduler, SwitchingAutoUpdateOnStillAnswersTheConfiguration) {
    CommandHarness h;
    h.choose_library();
    auto on = h.call("set_auto_update", R"({"enabled":true})");
    EXPECT_EQ(on, h.call("get_folder_configuration"));
    EXPECT_NE(on.find(R"("autoUpdate":true)"), std::string::npos) << on;
}

TEST_F(LibraryCommands, AgentFoldersAndProjectsAnswerTheirRecordsOrTheMappedFailure) {
    h.choose_library();
    const Stamp settings = stamp(h.settings_path);
    const std::string unchanged = configuration();
    // Removing a known agent that has no folder succeeds with the unchanged configuration and does
    // not rewrite the settings file. An unknown agent id is refused below.
    EXPECT_EQ(h.call("remove_agent_folder", R"({"agentId":"cursor"})"), unchanged);
    EXPECT_TRUE(stamp(h.settings_path) == settings);
    EXPECT_EQ(h.call("remove_agent_folder", R"({"agentId":"windsurf"})"),
              CommandHarness::error(
                  R"({"code":"VALIDATION","message":"The selected source is not a valid, supported )"
                  R"(skill.","field":"source","recoverable":true})"));
    EXPECT_EQ(h.call("confirm_agent_folders"), mapped("Choose at least one agent folder before confirming"));
    EXPECT_NE(configuration().find(R"("confirmed":false)"), std::string::npos);

    const std::string id = project("alpha");
    ASSERT_FALSE(id.empty());
    // Duplicates are dropped and the first occurrence keeps its place: codex, claude, codex
    // becomes codex, claude, which is not sorted order.
    const auto agents = h.call("set_project_agents",
                               R"({"projectId":")" + id + R"(","agentIds":["codex","claude","codex"]})");
    EXPECT_NE(agents.find(R"("agentIds":["codex","claude"])"), std::string::npos) << agents;
    EXPECT_EQ(agents, h.call("list_projects"));

    // Taken after the successful change, as the baseline for the three refusals that follow: an
    // unsupported agent, a missing key and a wrongly typed element.
    const std::string db = file_bytes(database());
    const std::string stored = h.settings_text();
    EXPECT_EQ(h.call("set_project_agents", R"({"projectId":")" + id + R"(","agentIds":["vim"]})"),
              mapped("Unsupported agent"));
    EXPECT_EQ(h.call("set_project_agents", R"({"projectId":")" + id + R"("})"),
              CommandHarness::rejected("invalid args `agentIds` for command `set_project_agents`: command "
                                       "set_project_agents missing required key agentIds"));
    EXPECT_EQ(
        h.call("set_project_agents", R"({"projectId":")" + id + R"(","agentIds":["codex",1]})"),
        CommandHarness::rejected("invalid args `agentIds` for command `set_project_agents`: invalid type: "
                                 "integer `1`, expected a string"));
    EXPECT_EQ(file_bytes(database()), db);
    EXPECT_EQ(h.settings_text(), stored);
    EXPECT_EQ(h.call("list_projects"), agents);

    // A well-formed id that matches no project is not an error and leaves the list as it was. An
    // id with a slash is refused as malformed.
    EXPECT_EQ(h.call("remove_project", R"({"projectId":"no-such-project"})"), agents);
    EXPECT_EQ(h.call("remove_project", R"({"projectId":"a/b"})"), mapped("Invalid identifier"));
    EXPECT_EQ(h.call("remove_project", R"({"projectId":")" + id + R"("})"), CommandHarness::ok("[]"));
    EXPECT_EQ(h.sink->texts().size(), 0u);
}

}  // namespace
}  // namespace quenmarrow::shell
