// Menu items carry their id and action as object data; the handler pointer
// belongs to the window layer and outlives the menu bar.
#include "platform/gtk/gtk_menu.h"

#include "config/app_config.h"

namespace quenmarrow::platform::gtk {

namespace {

using menu::MenuEntry;
using menu::StandardItem;

// Turns the menu model into a GTK menu bar and routes what the user picks. build_menu_bar gives
// each entry it shows, separators aside, its own heap ItemAction and hands it to the activate
// signal, whose destroy callback frees it. On a click or shortcut, on_activate first reports the
// id through on_event and then, for a standard item, run_standard acts on the window, the view or
// the main loop.
struct Standard {
    const char* id;
    const char* label;  // nullptr: no counterpart on this platform
    const char* accelerator;
};

// A null label makes build_menu_bar drop the entry, so the id in such a row is never reported. An
// underscore marks the mnemonic letter: "Cu_t" shows as Cut with t as its key.
Standard standard_item(StandardItem item) {
    switch (item) {
        case StandardItem::about: return {"standard.about", "_About Quenmarrow", nullptr};
        case StandardItem::services: return {"standard.services", nullptr, nullptr};
        case StandardItem::hide: return {"standard.hide", nullptr, nullptr};
        case StandardItem::hide_others: return {"standard.hide_others", nullptr, nullptr};
        case StandardItem::show_all: return {"standard.show_all", nullptr, nullptr};
        case StandardItem::quit: return {"standard.quit", "_Quit", "<Primary>q"};
        case StandardItem::undo: return {"standard.undo", "_Undo", nullptr};
        case StandardItem::redo: return {"standard.redo", "_Redo", nullptr};
        case StandardItem::cut: return {"standard.cut", "Cu_t", nullptr};
        case StandardItem::copy: return {"standard.copy", "_Copy", nullptr};
        case StandardItem::paste: return {"standard.paste", "_Paste", nullptr};
        case StandardItem::select_all: return {"standard.select_all", "Select _All", nullptr};
        case StandardItem::minimize: return {"standard.minimize", "_Minimize", nullptr};
        case StandardItem::close_window: return {"standard.close_window", "_Close Window", "<Primary>w"};
    }
    return {"standard.unknown", nullptr, nullptr};
}

// item is read only when standard is true; in a custom entry's action it has no meaning.
struct ItemAction {
    std::string id;
    bool standard = false;
    StandardItem item = StandardItem::about;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    const std::function<void(std::string_view)>* on_event = nullptr;
};

void run_standard(const ItemAction& action) {
    switch (action.item) {
        case StandardItem::about: {
            const auto& config = config::application_config();
            // gtk_show_about_dialog takes C strings in name and value pairs ended by a null, so
            // both copies must stay alive until it returns.
            std::string name(config.product_name), version(config.version);
            gtk_show_about_dialog(action.window, "program-name", name.c_str(), "version", version.c_str(), nullptr);
            break;
        }
        case StandardItem::quit: gtk_main_quit(); break;
        case StandardItem::undo: webkit_web_view_execute_editing_command(action.view, WEBKIT_EDITING_COMMAND_UNDO); break;
        case StandardItem::redo: webkit_web_view_execute_editing_command(action.view, WEBKIT_EDITING_COMMAND_REDO); break;
        case StandardItem::cut: webkit_web_view_execute_editing_command(action.view, WEBKIT_EDITING_COMMAND_CUT); break;
        case StandardItem::copy: webkit_web_view_execute_editing_command(action.view, WEBKIT_EDITING_COMMAND_COPY); break;
        case StandardItem::paste: webkit_web_view_execute_editing_command(action.view, WEBKIT_EDITING_COMMAND_PASTE); break;
        case StandardItem::select_all:
            webkit_web_view_execute_editing_command(action.view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
            break;
        case StandardItem::minimize: gtk_window_iconify(action.window); break;
        case StandardItem::close_window: gtk_window_close(action.window); break;
        // Left for Services, Hide, Hide Others and Show All, which have no label and so never get
        // a menu item.
        default: break;
    }
}

void on_activate(GtkMenuItem*, gpointer data) {
    auto* action = static_cast<ItemAction*>(data);
    // The report goes out before the action, so "standard.quit" is delivered before the main loop
    // is told to stop. The function is looked up at each activation: one assigned later is used,
    // and an empty one is skipped.
    if (action->on_event && *action->on_event) (*action->on_event)(action->id);
    if (action->standard) run_standard(*action);
}

// "CmdOrCtrl+," -> "<Primary>comma"
std::string accelerator_text(std::string_view accelerator) {
    constexpr std::string_view kPrefix = "CmdOrCtrl+";
    // Text without the prefix, empty text included, gives an empty result and so no shortcut. With
    // it, "CmdOrCtrl+N" becomes "<Primary>N".
    if (!accelerator.starts_with(kPrefix)) return {};
    std::string_view key = accelerator.substr(kPrefix.size());
    if (key == ",") return "<Primary>comma";
    return "<Primary>" + std::string(key);
}

void add_accelerator(GtkWidget* item, GtkAccelGroup* accelerators, const std::string& text) {
    guint key = 0;
    GdkModifierType modifiers{};
    gtk_accelerator_parse(text.c_str(), &key, &modifiers);
    // Parsing leaves key at 0 for empty or unknown text, and the item then has no shortcut. A
    // shortcut emits the item's own activate signal, so it runs on_activate just as a click does.
    if (key != 0) gtk_widget_add_accelerator(item, "activate", accelerators, key, modifiers, GTK_ACCEL_VISIBLE);
}

}  // namespace

// The caller keeps window, view and on_event alive as long as the items, since each action stores
// the bare pointers. The widgets in the result's map are borrowed too: they belong to the menu.
MenuBar build_menu_bar(const std::vector<menu::Submenu>& menu, GtkWindow* window, WebKitWebView* view,
                       GtkAccelGroup* accelerators, const std::function<void(std::string_view)>* on_event) {
    MenuBar result;
    result.bar = gtk_menu_bar_new();
    for (const auto& submenu : menu) {
        std::string title(submenu.title);
        GtkWidget* top = gtk_menu_item_new_with_label(title.c_str());
        GtkWidget* items = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(items), accelerators);
        bool last_was_separator = true;  // no separator at the top or twice in a row
        for (const auto& entry : submenu.entries) {
            if (entry.kind == MenuEntry::Kind::separator) {
                if (!last_was_separator) gtk_menu_shell_append(GTK_MENU_SHELL(items), gtk_separator_menu_item_new());
                last_was_separator = true;
                continue;
            }
            auto* action = new ItemAction{{}, entry.kind == MenuEntry::Kind::standard, entry.standard, window, view, on_event};
            GtkWidget* item = nullptr;
            if (action->standard) {
                Standard standard = standard_item(entry.standard);
                // Skipping leaves last_was_separator as it was: for Quit, separator, Hide,
                // separator, Copy the second separator is dropped. No signal owns the action yet,
                // so it is freed here.
                if (!standard.label) {
                    delete action;
                    continue;
                }
                action->id = standard.id;
                item = gtk_menu_item_new_with_mnemonic(standard.label);
                if (standard.accelerator) add_accelerator(item, accelerators, standard.accelerator);
            } else {
                action->id = std::string(entry.id);
                item = gtk_menu_item_new_with_label(std::string(entry.title).c_str());
                add_accelerator(item, accelerators, accelerator_text(entry.accelerator));
            }
            // A repeated id leaves both items in the menu, but the map then finds the later one.
            result.items[action->id] = item;
            g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), action,
                                  [](gpointer data, GClosure*) { delete static_cast<ItemAction*>(data); },
                                  GConnectFlags{});
            gtk_menu_shell_append(GTK_MENU_SHELL(items), item);
            last_was_separator = false;
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), items);
        gtk_menu_shell_append(GTK_MENU_SHELL(result.bar), top);
    }
    return result;
}

}  // namespace quenmarrow::platform::gtk
