// An application menu as plain data: submenus of the platform's standard items,
// separators and items with an id of the application's own. The application
// fills it in; each window layer renders it in its toolkit's terms.
#pragma once

#include <string_view>
#include <vector>

namespace quenmarrow::platform::menu {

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

}  // namespace quenmarrow::platform::menu
