// Choosing the library and the agent folders: the layout made, what a new
// choice forgets and keeps, the refusals with their exact messages, detection
// under a fake HOME, and confirmation.
#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "service_fixture.h"

namespace quenmarrow::service {
namespace {

// Gives only the permission bits, following symlinks. A path that cannot be read gives 0, so a
// missing directory fails a comparison with 0700 without a check of its own.
unsigned mode_of(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

// Sets HOME (or unsets it) for one scope.
class ScopedHome {
public:
    // Passing no value removes HOME altogether, which is a different case from an empty HOME. The
    // old value is copied before the change, because setenv may invalidate the pointer that getenv
    // returned.
    explicit ScopedHome(const std::optional<std::string>& home) {
        if (const char* old = std::getenv("HOME")) saved_ = old;
        if (home) {
            ::setenv("HOME", home->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }
    // Puts HOME back even when a failed ASSERT leaves the test early, so later tests in this
    // process do not see the fake one.
    ~ScopedHome() {
        if (saved_) {
            ::setenv("HOME", saved_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }

private:
    // Empty when HOME was not set before, in which case the destructor unsets it again.
    std::optional<std::string> saved_;
};

using ConfigureLibrary = ServiceFixture;

// The missing parent directories are created along with the library itself.
TEST_F(ConfigureLibrary, MissingNestedPathGetsTheLayoutAndAReadyState) {
    library = dir / "a/b/library";
    auto state = service->configure_library(library);
    ASSERT_TRUE(state) << state.error().message();
    EXPECT_EQ(state->library.status, models::LibraryStatus::Ready);
    EXPECT_EQ(state->library.root_path, library);
    for (const char* name : {"Skills", "Revisions"})
        EXPECT_TRUE(std::filesystem::is_directory(library + "/" + name));
    // These directories must be open to their owner alone; for the two above only their existence
    // is checked.
    for (const char* name : {"Staging", "Library Data", "Staging/Quarantine"})
        EXPECT_EQ(mode_of(library + "/" + name), 0700u) << name;
    // The lock file exists as soon as the library is chosen, so another process can open it
    // without creating it.
    EXPECT_TRUE(std::filesystem::is_regular_file(library + "/Library Data/plan-execution.lock"));
    EXPECT_EQ(outcome(service->configure_library("relative/library")), "Library path must be absolute");
}

// Even choosing the same path again starts the folder setup over: agents, projects and both
// confirmation flags are dropped. Only the update settings are carried across.
TEST_F(ConfigureLibrary, ChoosingAgainForgetsTheFoldersAndKeepsTheUpdateSettings) {
    choose_library();
    ASSERT_TRUE(service->configure_agent_folder("claude", folder("agents/claude")));
    ASSERT_TRUE(service->add_project(folder("work")));
    ASSERT_TRUE(service->confirm_agent_folders());
    ASSERT_TRUE(service->set_auto_update(false));
    // 5000 is above the limit on purpose: after the second choice the interval reads 1440 minutes,
    // one day.
    ASSERT_TRUE(service->update_settings([](models::Settings& s) -> Result<void> {
        s.auto_update_interval_minutes = 5000;
        return {};
    }));
    choose_library();
    auto settings = service->read_settings();
    ASSERT_TRUE(settings && *settings);
    EXPECT_TRUE((*settings)->agent_folders.empty());
    EXPECT_TRUE((*settings)->project_folders.empty());
    EXPECT_FALSE((*settings)->folders_confirmed);
    EXPECT_FALSE((*settings)->onboarding_completed);
    EXPECT_FALSE((*settings)->auto_update);
    EXPECT_EQ((*settings)->auto_update_interval_minutes, 1440u);

    // Settings that cannot be parsed do not block a choice. Nothing is carried over from them, so
    // automatic updates are on again and the interval is back at 15.
    write_settings("{ not json");
    choose_library();
    auto fresh = service->folder_configuration();
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->auto_update);
    EXPECT_EQ(fresh->auto_update_interval_minutes, 15u);
}

// All supported agents are listed even when nothing is chosen, in a fixed order and without a
// path. Other tests rely on this order when they read agents[0] as claude.
TEST_F(ConfigureLibrary, FolderConfigurationWithoutSettings) {
    auto configuration = service->folder_configuration();
    ASSERT_TRUE(configuration);
    EXPECT_FALSE(configuration->library_root);
    // This has to be an ASSERT, since the loop below indexes five entries.
    ASSERT_EQ(configuration->agents.size(), 5u);
    const char* ids[] = {"claude", "codex", "cursor", "muse", "agents"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(configuration->agents[i].id, ids[i]);
        EXPECT_FALSE(configuration->agents[i].path);
    }
    EXPECT_FALSE(configuration->confirmed);
    EXPECT_FALSE(configuration->onboarding_completed);
    EXPECT_TRUE(configuration->auto_update);
    EXPECT_EQ(configuration->auto_update_interval_minutes, 15u);
    // The byte 0xff cannot occur in UTF-8, so the path is refused for its text.
    EXPECT_EQ(outcome(service->configure_library(std::string("/tmp/bad\xff"))),
              "Library path is not valid UTF-8 text");
}

using AgentFolderChoice = ServiceFixture;

// Each path breaks one rule and is paired with the exact message expected. The second half adds
// the rules between agents and the case where nothing changes.
TEST_F(AgentFolderChoice, RefusalsNameTheirReason) {
    choose_library();
    const std::string real = folder("agents/real");
    // The link leads to a directory that would be accepted by itself, so a check that followed
    // links would miss it.
    std::filesystem::create_directory_symlink(real, dir / "agents/link");
    // Here the last component is a real directory and only its parent is a link, which gives a
    // different message from a link at the end.
    std::filesystem::create_directory_symlink(dir / "agents", dir / "linked");
    testing::write_file(dir / "agents/file", "x");
    // The directory is created so that the refusal comes from its name and not from its absence.
    folder("agents/bad\xff");
    // Overlap with the library is refused in both directions: Skills lies inside the library, and
    // the temporary directory contains it.
    const std::pair<std::string, std::string> cases[] = {
        {dir / "agents/link", "Agent folder must be an existing directory, not a symlink"},
        {dir / "agents/real/../real", "Agent folder must be an absolute directory without traversal"},
        {dir / "linked/real", "Agent folder contains a symlink or non-canonical component"},
        {dir / "agents/file", "Agent folder must be an existing directory, not a symlink"},
        {library + "/Skills", "Agent folder for claude must not be the Quenmarrow Library or contain it"},
        {dir.path(), "Agent folder for claude must not be the Quenmarrow Library or contain it"},
        {dir / "agents/bad\xff", "Agent folder path is not valid UTF-8 text"},
    };
    for (const auto& [path, message] : cases)
        EXPECT_EQ(outcome(service->configure_agent_folder("claude", path)), message);
    // The folder itself is acceptable, so only the agent id can be the reason.
    EXPECT_EQ(outcome(service->configure_agent_folder("zed", real)), "Unsupported agent");
    ASSERT_TRUE(service->configure_agent_folder("claude", real));
    // claude now holds this directory, so a second agent cannot take it. The message names the
    // agent being set first.
    EXPECT_EQ(
        outcome(service->configure_agent_folder("agents", real)),
        "Agent folders for agents and claude must not be the same directory or nested inside each other");
    // The same folder again writes nothing.
    const std::string before = settings_text();
    // The trailing slash does not count as a different folder; stored as given, it would change
    // the settings text.
    ASSERT_TRUE(service->configure_agent_folder("claude", real + "/"));
    EXPECT_EQ(settings_text(), before);
    auto removed = service->remove_agent_folder("claude");
    ASSERT_TRUE(removed);
    // Removing a folder clears the path but keeps the agent's entry in the list.
    EXPECT_FALSE(removed->agents[0].path);
}

// Detection fills in agents that have no folder yet and respects choices already made. It fails as
// a whole when a detected folder overlaps the library.
TEST_F(AgentFolderChoice, DetectionUnderAFakeHome) {
    choose_library();
    const std::string home = folder("home");
    folder("home/.claude/skills");
    folder("home/.config/muse/skills");
    folder("elsewhere");
    folder("home/.cursor");
    // A symlinked skills folder is passed over without an error, so cursor ends without a path.
    std::filesystem::create_directory_symlink(dir / "elsewhere", home + "/.cursor/skills");
    const std::string kept = folder("agents/codex");
    folder("home/.codex/skills");
    // codex has both a chosen folder and one under HOME, which shows that the chosen one wins.
    ASSERT_TRUE(service->configure_agent_folder("codex", kept));
    {
        ScopedHome scoped(home);
        auto configuration = service->detect_agent_folders();
        ASSERT_TRUE(configuration) << configuration.error().message();
        std::vector<std::optional<std::string>> paths;
        for (const auto& agent : configuration->agents) paths.push_back(agent.path);
        // In agent order: claude is found, codex keeps its choice, cursor is a link, muse is found
        // under .config, and agents has no folder in this HOME.
        EXPECT_EQ(paths,
                  (std::vector<std::optional<std::string>>{home + "/.claude/skills", kept, std::nullopt,
                                                           home + "/.config/muse/skills", std::nullopt}));
    }
    {
        ScopedHome scoped(std::nullopt);
        EXPECT_EQ(outcome(service->detect_agent_folders()), "Home directory is unavailable");
    }
    // A library inside ~/.codex/skills: refused by name, nothing written.
    library = home + "/.codex/skills/library";
    // Choosing a library also forgets the codex folder set above. Were it still set, codex would
    // keep it and the overlap would not be met.
    choose_library();
    const std::string before = settings_text();
    // Set only after the library is chosen, and kept until the test ends.
    ScopedHome scoped(home);
    EXPECT_EQ(
        outcome(service->detect_agent_folders()),
        "Detected codex folder (~/.codex/skills) overlaps the Quenmarrow Library. It was not added; choose a "
        "different library or agent folder.");
    // The claude and muse folders could still be detected, but one overlap keeps them from being
    // stored too.
    EXPECT_EQ(settings_text(), before);
}

// Confirmation needs at least one agent folder and looks at the disk again, so a folder that was
// valid when chosen can still fail here.
TEST_F(AgentFolderChoice, Confirmation) {
    choose_library();
    EXPECT_EQ(outcome(service->confirm_agent_folders()),
              "Choose at least one agent folder before confirming");
    const std::string claude = folder("agents/claude");
    ASSERT_TRUE(service->configure_agent_folder("claude", claude));
    std::filesystem::remove(claude);
    // The system's own error text reaches the caller, and the check below shows that the failed
    // attempt left the flag unset.
    EXPECT_EQ(outcome(service->confirm_agent_folders()), "No such file or directory (os error 2)");
    EXPECT_FALSE(service->folder_configuration()->confirmed);
    folder("agents/claude");
    auto confirmed = service->confirm_agent_folders();
    ASSERT_TRUE(confirmed) << confirmed.error().message();
    EXPECT_TRUE(confirmed->confirmed);
    EXPECT_TRUE(confirmed->onboarding_completed);
    auto settings = service->require_confirmed_settings();
    ASSERT_TRUE(settings) << settings.error().message();
    // Only agents with a folder give a location, so the four without one are absent from the
    // result.
    auto locations = QuenmarrowService::validated_agent_locations(*settings);
    ASSERT_TRUE(locations);
    EXPECT_EQ(*locations, (std::vector<AgentLocation>{{"claude", claude}}));
}

}  // namespace
}  // namespace quenmarrow::service
