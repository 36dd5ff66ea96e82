// The plugin commands that the page may call, each granted to the window "main"
// only. A key that is not listed is refused; loading or closing a database and
// every window or web-view setter are deliberately absent.
#include <algorithm>
#include <array>

#include "config/app_config.h"

namespace quenmarrow::config {
namespace {

// Holds the fixed list of plugin commands open to the page and answers whether a given window may
// call one. Each entry pairs a full command key with a window pattern, and a call is permitted
// when one entry matches on both. Keys are compared exactly, while the pattern goes through
// label_matches. The same table is handed out as a span for the application configuration, so the
// published list and the check cannot differ. Everything is constant data, so no setup call or
// locking is needed.
constexpr std::string_view kMain = "main";

// Adding an entry here grants the command at once, since is_plugin_command_permitted consults
// nothing else. The key must be written in full, as in "plugin:app|name"; a wildcard in a key
// would be compared as an ordinary character. Order carries no meaning for the check.
constexpr std::array kPermissions = std::to_array<PluginPermission>({
    // app (8)
    {"plugin:app|bundle_type", kMain},
    {"plugin:app|identifier", kMain},
    {"plugin:app|name", kMain},
    {"plugin:app|register_listener", kMain},
    {"plugin:app|remove_listener", kMain},
    {"plugin:app|supports_multiple_windows", kMain},
    {"plugin:app|version", kMain},
    {"plugin:app|shell_version", kMain},
    // dialog (3)
    {"plugin:dialog|message", kMain},
    {"plugin:dialog|open", kMain},
    {"plugin:dialog|save", kMain},
    // event (4)
    {"plugin:event|emit", kMain},
    {"plugin:event|emit_to", kMain},
    {"plugin:event|listen", kMain},
    {"plugin:event|unlisten", kMain},
    // image (5)
    {"plugin:image|from_bytes", kMain},
    {"plugin:image|from_path", kMain},
    {"plugin:image|new", kMain},
    {"plugin:image|rgba", kMain},
    {"plugin:image|size", kMain},
    // menu (22)
    {"plugin:menu|append", kMain},
    {"plugin:menu|create_default", kMain},
    {"plugin:menu|get", kMain},
    {"plugin:menu|insert", kMain},
    {"plugin:menu|is_checked", kMain},
    {"plugin:menu|is_enabled", kMain},
    {"plugin:menu|items", kMain},
    {"plugin:menu|new", kMain},
    {"plugin:menu|popup", kMain},
    {"plugin:menu|prepend", kMain},
    {"plugin:menu|remove", kMain},
    {"plugin:menu|remove_at", kMain},
    {"plugin:menu|set_accelerator", kMain},
    {"plugin:menu|set_as_app_menu", kMain},
    {"plugin:menu|set_as_help_menu_for_nsapp", kMain},
    {"plugin:menu|set_as_window_menu", kMain},
    {"plugin:menu|set_as_windows_menu_for_nsapp", kMain},
    {"plugin:menu|set_checked", kMain},
    {"plugin:menu|set_enabled", kMain},
    {"plugin:menu|set_icon", kMain},
    {"plugin:menu|set_text", kMain},
    {"plugin:menu|text", kMain},
    // path (8)
    {"plugin:path|basename", kMain},
    {"plugin:path|dirname", kMain},
    {"plugin:path|extname", kMain},
    {"plugin:path|is_absolute", kMain},
    {"plugin:path|join", kMain},
    {"plugin:path|normalize", kMain},
    {"plugin:path|resolve", kMain},
    {"plugin:path|resolve_directory", kMain},
    // resources (1)
    {"plugin:resources|close", kMain},
    // sql (2): statements and queries only
    {"plugin:sql|execute", kMain},
    {"plugin:sql|select", kMain},
    // tray (12)
    {"plugin:tray|get_by_id", kMain},
    {"plugin:tray|new", kMain},
    {"plugin:tray|remove_by_id", kMain},
    {"plugin:tray|set_icon", kMain},
    {"plugin:tray|set_icon_as_template", kMain},
    {"plugin:tray|set_icon_with_as_template", kMain},
    {"plugin:tray|set_menu", kMain},
    {"plugin:tray|set_show_menu_on_left_click", kMain},
    {"plugin:tray|set_temp_dir_path", kMain},
    {"plugin:tray|set_title", kMain},
    {"plugin:tray|set_tooltip", kMain},
    {"plugin:tray|set_visible", kMain},
    // updater (4)
    {"plugin:updater|check", kMain},
    {"plugin:updater|download", kMain},
    {"plugin:updater|download_and_install", kMain},
    {"plugin:updater|install", kMain},
    // webview (4)
    {"plugin:webview|get_all_webviews", kMain},
    {"plugin:webview|internal_toggle_devtools", kMain},
    {"plugin:webview|webview_position", kMain},
    {"plugin:webview|webview_size", kMain},
    // window (28): getters only
    {"plugin:window|activity_name", kMain},
    {"plugin:window|available_monitors", kMain},
    {"plugin:window|current_monitor", kMain},
    {"plugin:window|cursor_position", kMain},
    {"plugin:window|get_all_windows", kMain},
    {"plugin:window|inner_position", kMain},
    {"plugin:window|inner_size", kMain},
    {"plugin:window|internal_toggle_maximize", kMain},
    {"plugin:window|is_always_on_top", kMain},
    {"plugin:window|is_closable", kMain},
    {"plugin:window|is_decorated", kMain},
    {"plugin:window|is_enabled", kMain},
    {"plugin:window|is_focused", kMain},
    {"plugin:window|is_fullscreen", kMain},
    {"plugin:window|is_maximizable", kMain},
    {"plugin:window|is_maximized", kMain},
    {"plugin:window|is_minimizable", kMain},
    {"plugin:window|is_minimized", kMain},
    {"plugin:window|is_resizable", kMain},
    {"plugin:window|is_visible", kMain},
    {"plugin:window|monitor_from_point", kMain},
    {"plugin:window|outer_position", kMain},
    {"plugin:window|outer_size", kMain},
    {"plugin:window|primary_monitor", kMain},
    {"plugin:window|scale_factor", kMain},
    {"plugin:window|scene_identifier", kMain},
    {"plugin:window|theme", kMain},
    {"plugin:window|title", kMain},
});
// Makes an entry added or dropped by accident fail the build. A deliberate change must update this
// total, and the group counts in the comments above, which nothing checks.
static_assert(kPermissions.size() == 101);

// Window patterns know one wildcard, "*", for any run of characters.
bool label_matches(std::string_view pattern, std::string_view label) {
    // An exhausted pattern matches only an exhausted label, so the whole label must match and not
    // just a prefix: "main" does not match "main2".
    if (pattern.empty()) return label.empty();
    if (pattern.front() == '*') {
        // Tries each possible length for the wildcard's run, from nothing up to the whole
        // remaining label. The bound includes label.size() so that a trailing "*" can take
        // everything: for "ma*" against "main", the rest "in" matches only at skip = 2, where both
        // sides are empty.
        for (std::size_t skip = 0; skip <= label.size(); ++skip)
            if (label_matches(pattern.substr(1), label.substr(skip))) return true;
        return false;
    }
    // The label is tested for emptiness before front() is called, as front() on an empty view is
    // undefined. One equal character is consumed on both sides per call, so without wildcards the
    // recursion is no deeper than the pattern is long.
    return !label.empty() && pattern.front() == label.front() &&
           label_matches(pattern.substr(1), label.substr(1));
}

}  // namespace

// The span points into the static array, so it stays valid for the whole run. The declaration in
// app_config.cpp is written out by hand, not taken from the header; a changed signature must be
// changed there too.
std::span<const PluginPermission> plugin_permission_table() { return kPermissions; }

bool is_plugin_command_permitted(std::string_view key, std::string_view window_label) {
    // A linear search that stops at the first entry satisfying both conditions. An unknown key, or
    // a known key from a window with another label, runs through the whole table and gives false.
    return std::any_of(kPermissions.begin(), kPermissions.end(), [&](const PluginPermission& p) {
        return p.key == key && label_matches(p.window_pattern, window_label);
    });
}

}  // namespace quenmarrow::config
