// The setup step that runs once the window exists, and the start-up steps of the
// later subsystems, which plug in as hooks (an empty hook is a step not built
// yet). A failed step ends start-up; the steps that ran are not undone.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "error/core_error.h"
#include "shell/app_handle.h"
#include "shell/app_menu.h"

namespace quenmarrow::shell {

// What setup asks of the window layer.
class DesktopShell {
public:
    virtual ~DesktopShell() = default;
    // Replaces the application menu; `on_event` receives the id of every activated item.
    virtual Result<void> set_application_menu(const std::vector<Submenu>& menu,
                                              std::function<void(std::string_view id)> on_event) = 0;
    // The per-user application configuration folder (neither created nor examined).
    virtual Result<std::filesystem::path> app_config_dir() = 0;
};

struct StartupSteps {
    // Registers the self-update service (setup step 2).
    std::function<Result<void>(const AppHandle&)> register_updater;
    // The validated isolated-test root, nothing when the mode is off (step 3.1).
    std::function<Result<std::optional<std::filesystem::path>>()> validated_test_root;
    // Steps 4 to 12: the catalog cache, the service, folder access, recovery,
    // watchers and the cloud, given the settings path.
    std::function<Result<void>(const AppHandle&, const std::filesystem::path& settings_path)> start_services;
};

Result<void> install_application_menu(DesktopShell& shell, const AppHandle& app);
// Steps 3.2 to 3.5: "settings.json" in the configuration folder, or in the test root's "config".
Result<std::filesystem::path> resolve_settings_path(const std::optional<std::filesystem::path>& test_root,
                                                    DesktopShell& shell);
Result<void> setup_application(DesktopShell& shell, const AppHandle& app, const StartupSteps& steps);

}  // namespace quenmarrow::shell
