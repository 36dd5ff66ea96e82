// Items are matched by their stock action; separators left at an edge or doubled go too.
#include "platform/gtk/context_menu.h"

#include <vector>

namespace quenmarrow::platform::gtk {

namespace {

bool is_browser_item(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
        case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
        case WEBKIT_CONTEXT_MENU_ACTION_STOP:
        case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
            return true;
        default:
            return false;
    }
}

bool is_separator(WebKitContextMenuItem* item) { return webkit_context_menu_item_is_separator(item); }

}  // namespace

void trim_context_menu(WebKitContextMenu* menu) {
    std::vector<WebKitContextMenuItem*> doomed;
    for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
        if (is_browser_item(webkit_context_menu_item_get_stock_action(item))) doomed.push_back(item);
    }
    for (auto* item : doomed) webkit_context_menu_remove(menu, item);
    doomed.clear();
    bool last_was_separator = true;  // none at the top or twice in a row
    for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
        if (is_separator(item) && last_was_separator) doomed.push_back(item);
        last_was_separator = is_separator(item);
    }
    for (auto* item : doomed) webkit_context_menu_remove(menu, item);
    if (GList* last = g_list_last(webkit_context_menu_get_items(menu)); last && is_separator(WEBKIT_CONTEXT_MENU_ITEM(last->data)))
        webkit_context_menu_remove(menu, WEBKIT_CONTEXT_MENU_ITEM(last->data));
}

}  // namespace quenmarrow::platform::gtk
