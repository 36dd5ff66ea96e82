// The web view's context menu in a desktop window: the browser's items for
// history, loading, new windows and downloads are removed (a reload or a step
// back off "/" would strand the user); text-editing items stay.
#pragma once

#include <webkit2/webkit2.h>

namespace quenmarrow::platform::gtk {

void trim_context_menu(WebKitContextMenu* menu);

}  // namespace quenmarrow::platform::gtk
