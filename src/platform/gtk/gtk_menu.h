// Renders the application menu as the window's menu bar. Standard items get the
// toolkit's labels and actions; macOS-only ones (Services, Hide, Hide Others,
// Show All) have no counterpart here and are left out. Every activation reports
// its id: the custom id, or "standard.{name}".
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/menu/menu_model.h"

namespace quenmarrow::platform::gtk {

struct MenuBar {
    GtkWidget* bar = nullptr;
    std::map<std::string, GtkWidget*, std::less<>> items;  // by id
};

MenuBar build_menu_bar(const std::vector<menu::Submenu>& menu, GtkWindow* window, WebKitWebView* view,
                       GtkAccelGroup* accelerators, const std::function<void(std::string_view)>* on_event);

}  // namespace quenmarrow::platform::gtk
