#include "platform/gtk/drop_uris.h"

#include <glib.h>

#include <algorithm>

namespace quenmarrow::platform::gtk {

namespace {

bool is_file_uri(const std::string& uri) {
    return uri.size() >= 5 && g_ascii_strncasecmp(uri.c_str(), "file:", 5) == 0;
}

}  // namespace

std::vector<std::string> uri_list_items(std::string_view list) {
    const std::string text(list.substr(0, list.find('\0')));
    std::vector<std::string> uris;
    if (gchar** items = g_uri_list_extract_uris(text.c_str())) {
        for (gchar** uri = items; *uri; ++uri) uris.emplace_back(*uri);
        g_strfreev(items);
    }
    return uris;
}

bool carries_files(const std::vector<std::string>& uris) { return std::ranges::any_of(uris, is_file_uri); }

std::vector<std::filesystem::path> dropped_paths(const std::vector<std::string>& uris) {
    const bool every_item_counts = !std::ranges::all_of(uris, is_file_uri);
    std::vector<std::filesystem::path> paths;
    for (const auto& uri : uris) {
        gchar* host = nullptr;
        gchar* path = is_file_uri(uri) ? g_filename_from_uri(uri.c_str(), &host, nullptr) : nullptr;
        const bool local = path && (!host || g_ascii_strcasecmp(host, "localhost") == 0);
        if (local) {
            paths.emplace_back(path);
        } else if (every_item_counts) {
            paths.emplace_back();
        }
        g_free(path);
        g_free(host);
    }
    return paths;
}

}  // namespace quenmarrow::platform::gtk
