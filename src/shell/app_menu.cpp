// The menu table and its event handler.
#include "shell/app_menu.h"

namespace quenmarrow::shell {

namespace {

// Only the item is filled in; id, label and accelerator stay empty.
MenuEntry standard(StandardItem item) { return {MenuEntry::Kind::standard, item, {}, {}, {}}; }
// An entry with every field at its default, so its kind comes from MenuEntry's own default.
MenuEntry separator() { return {}; }

}  // namespace

std::vector<Submenu> application_menu() {
    using enum StandardItem;
    // In the custom entry `about` only fills the item field; the activation is recognized by its
    // id.
    return {
        {"Quenmarrow",
         {standard(about), separator(),
          {MenuEntry::Kind::custom, about, kSettingsMenuId, "Settings\u2026", "CmdOrCtrl+,"}, separator(),
          standard(services), separator(), standard(hide), standard(hide_others), standard(show_all), separator(),
          standard(quit)}},
        {"Edit",
         {standard(undo), standard(redo), separator(), standard(cut), standard(copy), standard(paste), separator(),
          standard(select_all)}},
        {"Window", {standard(minimize), standard(close_window)}},
    };
}

// The payload is JSON text, so "null" arrives as a JSON null.
void handle_menu_event(const AppHandle& app, std::string_view id) {
    if (id == kSettingsMenuId) (void)app.emit(kOpenSettingsEvent, "null");
}

}  // namespace quenmarrow::shell
