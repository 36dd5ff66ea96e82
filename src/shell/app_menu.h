// The application menu as data: three submenus, "Quenmarrow", "Edit" and
// "Window", of standard items, separators and the one item with an id of our
// own, "Settings…" ("quenmarrow.settings", CmdOrCtrl+,). The window layer
// renders it; every activation comes back through handle_menu_event.
#pragma once

#include <string_view>
#include <vector>

#include "shell/app_handle.h"

namespace quenmarrow::shell {

enum class StandardItem {
    about, services, hide, hide_others, show_all, quit,
    undo, redo, cut, copy, paste, select_all,
    minimize, close_window,
};

struct MenuEntry {
    enum class Kind { standard, separator, custom };
    Kind kind = Kind::separator;
    StandardItem standard = StandardItem::about;  // Kind::standard
    std::string_view id;                          // Kind::custom
    std::string_view title;                       // Kind::custom
    std::string_view accelerator;                 // Kind::custom, e.g. "CmdOrCtrl+,"
};

struct Submenu {
    std::string_view title;
    std::vector<MenuEntry> entries;
};

inline constexpr std::string_view kSettingsMenuId = "quenmarrow.settings";
inline constexpr std::string_view kOpenSettingsEvent = "app://open-settings";

std::vector<Submenu> application_menu();

// Every menu event of the application: only "quenmarrow.settings" emits
// "app://open-settings" (payload null); every other id is ignored.
void handle_menu_event(const AppHandle& app, std::string_view id);

}  // namespace quenmarrow::shell
