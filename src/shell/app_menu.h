// The application menu as data: three submenus, "Quenmarrow", "Edit" and
// "Window", of standard items, separators and the one item with an id of our
// own, "Settings…" ("quenmarrow.settings", CmdOrCtrl+,). The window layer
// renders it; every activation comes back through handle_menu_event.
#pragma once

#include <string_view>
#include <vector>

#include "platform/menu/menu_model.h"
#include "shell/app_handle.h"

namespace quenmarrow::shell {

using platform::menu::MenuEntry;
using platform::menu::StandardItem;
using platform::menu::Submenu;

inline constexpr std::string_view kSettingsMenuId = "quenmarrow.settings";
inline constexpr std::string_view kOpenSettingsEvent = "app://open-settings";

std::vector<Submenu> application_menu();

// Every menu event of the application: only "quenmarrow.settings" emits
// "app://open-settings" (payload null); every other id is ignored.
void handle_menu_event(const AppHandle& app, std::string_view id);

}  // namespace quenmarrow::shell
