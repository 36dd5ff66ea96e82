// The window's drop target: a drag from another program that carries files or
// folders (a text/uri-list with a file URI) is ours, and its drop hands the
// paths to the drop handler; the web view's own handling (which would navigate
// to the file) never runs for it. Every other drag, the page's own drags and
// dragged text included, is left to the page.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quenmarrow::platform::gtk {

// The dropped items. An empty path stands for an item that is not a local path
// in a list that holds more than one item.
using DropHandler = std::function<void(const std::vector<std::filesystem::path>&)>;

// True when the list names at least one file URI: the drag is a drop of files.
bool carries_files(const std::vector<std::string>& uris);
// The local paths of a dropped list. A file URI naming another host is no local
// path; when any item is not a file URI, every item counts (as an empty path
// where it is no local path), so a folder with a web address is two items.
std::vector<std::filesystem::path> dropped_paths(const std::vector<std::string>& uris);

// `handler` must outlive the view's signal connections.
void attach_drop_target(WebKitWebView* view, const DropHandler* handler);

}  // namespace quenmarrow::platform::gtk
