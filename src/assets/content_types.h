// The media type that each built file is served with, chosen by its extension.
// Shared by the build-time table generator and the run-time lookup so the two
// never disagree.
#pragma once

#include <string_view>

namespace quenmarrow::assets {

constexpr std::string_view media_type_for_path(std::string_view path) {
    struct Mapping {
        std::string_view extension;
        std::string_view type;
    };
    constexpr Mapping mappings[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".woff2", "font/woff2"},
        {".png", "image/png"},
        {".json", "application/json"},
    };
    for (const Mapping& m : mappings)
        if (path.ends_with(m.extension)) return m.type;
    return "application/octet-stream";
}

}  // namespace quenmarrow::assets
