// The window's drop target: a drag from another program that carries files or
// folders (a text/uri-list with a file URI) is ours, and its drop hands the
// paths to the drop handler; the web view's own handling (which would navigate
// to the file) never runs for it. Every other drag, the page's own drags and
// dragged text included, is left to the page.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "platform/gtk/drop_uris.h"

namespace quenmarrow::platform::gtk {

// The dropped items. An empty path stands for an item that is not a local path
// in a list that holds more than one item.
using DropHandler = std::function<void(const std::vector<std::filesystem::path>&)>;

// `handler` must outlive the view's signal connections.
void attach_drop_target(WebKitWebView* view, const DropHandler* handler);

}  // namespace quenmarrow::platform::gtk
