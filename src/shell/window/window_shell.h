// The shell on the window: what setup asks of the window (menu, configuration
// folder), the event sink that pushes into the page, and connect_window, which
// hands the page's calls to the router, page loads to its rollback and drops to
// the drop handler. The window layer knows nothing of the shell; this is the seam.
#pragma once

#include <memory>

#include "platform/gtk/desktop_app.h"
#include "shell/app_handle.h"
#include "shell/command_router.h"
#include "shell/setup.h"

namespace quenmarrow::shell::window {

class WindowShell final : public DesktopShell {
public:
    explicit WindowShell(platform::gtk::DesktopApp& desktop) : desktop_(desktop) {}

    Result<void> set_application_menu(const std::vector<Submenu>& menu,
                                      std::function<void(std::string_view id)> on_event) override {
        return desktop_.set_application_menu(menu, std::move(on_event));
    }
    Result<std::filesystem::path> app_config_dir() override { return desktop_.app_config_dir(); }

private:
    platform::gtk::DesktopApp& desktop_;
};

// The page's events as the core emits them.
std::shared_ptr<EventSink> page_event_sink(const platform::gtk::DesktopApp& desktop);

// Wires the window to the router and the drop handler of `app`.
void connect_window(platform::gtk::DesktopApp& desktop, std::shared_ptr<CommandRouter> router, const AppHandle& app);

}  // namespace quenmarrow::shell::window
