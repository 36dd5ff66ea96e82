// A dropped list of addresses from another program: any bytes give items
// without line breaks, and local paths that are absolute, free of NUL, and never
// more than the items (as many as the items once any item is not a file URI).
#include <glib.h>

#include <algorithm>

#include "fuzz_support.h"
#include "platform/gtk/drop_uris.h"

using namespace quenmarrow;

namespace {

bool is_file_uri(const std::string& item) {
    return item.size() >= 5 && g_ascii_strncasecmp(item.c_str(), "file:", 5) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto items = platform::gtk::uri_list_items(fuzz::text_of(data, size));
    for (const auto& item : items)
        fuzz::require(item.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos,
                      "an item holds a line break or a NUL");
    const bool all_files = std::ranges::all_of(items, is_file_uri);
    fuzz::require(platform::gtk::carries_files(items) == std::ranges::any_of(items, is_file_uri),
                  "a drop of files told apart wrongly");

    const auto paths = platform::gtk::dropped_paths(items);
    fuzz::require(paths.size() <= items.size(), "more paths than items");
    if (!all_files) fuzz::require(paths.size() == items.size(), "a mixed list lost an item");
    for (const auto& path : paths) {
        if (path.empty()) {
            fuzz::require(!all_files, "an empty path in a list of file URIs");
            continue;
        }
        fuzz::require(path.is_absolute(), "a dropped path is not absolute");
        fuzz::require(path.native().find('\0') == std::string::npos, "a dropped path holds a NUL");
    }
    return 0;
}
