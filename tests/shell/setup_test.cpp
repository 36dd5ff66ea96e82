// Setup: the order of its steps, a failing step ending it, and the settings
// path of both modes with the isolated test root's link and escape checks.
#include <gtest/gtest.h>

#include "recording_sink.h"
#include "shell/setup.h"
#include "support/temp_dir.h"

namespace quenmarrow::shell {
namespace {

class FakeShell final : public DesktopShell {
public:
    std::vector<std::string> calls;
    std::function<void(std::string_view)> on_event;
    std::vector<Submenu> menu;
    bool fail_menu = false;

    Result<void> set_application_menu(const std::vector<Submenu>& m, std::function<void(std::string_view)> e) override {
        calls.push_back("menu");
        if (fail_menu) return fail("menu failed");
        menu = m;
        on_event = std::move(e);
        return {};
    }
    Result<std::filesystem::path> app_config_dir() override {
        calls.push_back("config_dir");
        return std::filesystem::path("/home/u/.config/com.quenmarrow.desktop");
    }
};

TEST(Setup, RunsItsStepsInOrderAndStopsAtAFailure) {
    TestApp app;
    FakeShell shell;
    std::vector<std::string>& calls = shell.calls;
    StartupSteps steps;
    steps.register_updater = [&](const AppHandle&) -> Result<void> { calls.push_back("updater"); return {}; };
    steps.validated_test_root = [&]() -> Result<std::optional<std::filesystem::path>> {
        calls.push_back("test_root");
        return std::nullopt;
    };
    std::filesystem::path settings;
    steps.start_services = [&](const AppHandle&, const std::filesystem::path& p) -> Result<void> {
        settings = p;
        calls.push_back("services");
        return {};
    };
    ASSERT_TRUE(setup_application(shell, app.handle, steps));
    EXPECT_EQ(calls, (std::vector<std::string>{"menu", "updater", "test_root", "config_dir", "services"}));
    EXPECT_EQ(settings, "/home/u/.config/com.quenmarrow.desktop/settings.json");

    ASSERT_EQ(shell.menu.size(), 3u);
    EXPECT_EQ(shell.menu[0].title, "Quenmarrow");
    EXPECT_EQ(shell.menu[1].title, "Edit");
    EXPECT_EQ(shell.menu[2].title, "Window");
    shell.on_event("standard.copy");
    shell.on_event("quenmarrow.settings");
    auto events = app.sink->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "app://open-settings");
    EXPECT_TRUE(events[0].second.is_null());

    FakeShell broken;
    broken.fail_menu = true;
    auto failed = setup_application(broken, app.handle, steps);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "menu failed");
    EXPECT_EQ(broken.calls, (std::vector<std::string>{"menu"}));
}

TEST(Setup, SettingsItemIsTheOnlyCustomEntry) {
    int custom = 0;
    for (const auto& submenu : application_menu()) {
        for (const auto& entry : submenu.entries) {
            if (entry.kind != MenuEntry::Kind::custom) continue;
            ++custom;
            EXPECT_EQ(entry.id, "quenmarrow.settings");
            EXPECT_EQ(entry.title, "Settings\u2026");
            EXPECT_EQ(entry.title.size(), 11u);
            EXPECT_EQ(entry.accelerator, "CmdOrCtrl+,");
        }
    }
    EXPECT_EQ(custom, 1);
}

TEST(Setup, SettingsPathInTheIsolatedTestRoot) {
    testing::TempDir dir;
    FakeShell shell;
    testing::make_dirs(dir / "root/config");
    testing::make_dirs(dir / "bare");
    testing::make_dirs(dir / "outside");
    testing::make_dirs(dir / "linkedconfig");
    std::filesystem::create_directory_symlink(dir / "root", dir / "rootlink");
    std::filesystem::create_directory_symlink(dir / "root/config", dir / "linkedconfig/config");

    auto ok = resolve_settings_path(std::filesystem::path(dir / "root/./"), shell);
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(*ok, std::filesystem::path(dir / "root/config/settings.json"));

    const std::pair<std::string, std::string> failures[] = {
        {dir / "rootlink", "Test root must not be a symlink"},
        {dir / "linkedconfig", "Test config must not be a symlink"},
        {dir / "bare", "No such file or directory (os error 2)"},
        {dir / "missing", "No such file or directory (os error 2)"},
    };
    for (const auto& [root, message] : failures) {
        auto result = resolve_settings_path(std::filesystem::path(root), shell);
        ASSERT_FALSE(result) << root;
        EXPECT_EQ(result.error().message(), message) << root;
    }
    EXPECT_TRUE(shell.calls.empty());
}

}  // namespace
}  // namespace quenmarrow::shell
