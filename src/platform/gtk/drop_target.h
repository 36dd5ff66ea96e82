// The window's drop target: a completed drop of files or folders on the web
// view hands their paths to the drop handler. The web view's own drop handling
// (which would navigate to the dropped file) never runs.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <vector>

namespace quenmarrow::platform::gtk {

using DropHandler = std::function<void(const std::vector<std::filesystem::path>&)>;

// `handler` must outlive the view's signal connections.
void attach_drop_target(WebKitWebView* view, const DropHandler* handler);

}  // namespace quenmarrow::platform::gtk
