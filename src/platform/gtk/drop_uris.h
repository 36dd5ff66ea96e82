// What a dropped list of addresses (text/uri-list) means: whether the drag is a
// drop of files, and which local paths it hands on. GLib only, no toolkit.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quenmarrow::platform::gtk {

// The items of a text/uri-list as another program sends it: one per line,
// comment lines dropped, read up to the first NUL.
std::vector<std::string> uri_list_items(std::string_view list);

// True when the list names at least one file URI: the drag is a drop of files.
bool carries_files(const std::vector<std::string>& uris);
// The local paths of a dropped list. A file URI naming another host is no local
// path; when any item is not a file URI, every item counts (as an empty path
// where it is no local path), so a folder with a web address is two items.
std::vector<std::filesystem::path> dropped_paths(const std::vector<std::string>& uris);

}  // namespace quenmarrow::platform::gtk
