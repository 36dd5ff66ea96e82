// The front end's build output carried inside the executable: one entry per
// built file, stored Brotli-compressed under its path ("/index.html",
// "/assets/..."), plus the content-security hashes of its scripts. The table is
// generated at build time and read-only; lookup is by exact path.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "error/core_error.h"

namespace quenmarrow::assets {

struct EmbeddedAsset {
    std::string_view path;          // begins with "/"
    std::string_view content_type;  // media type from the extension
    std::string_view brotli;        // the stored (compressed) bytes
    std::size_t plain_size = 0;     // bytes after decompression
};

// The entry stored under exactly this path, or nullptr.
const EmbeddedAsset* find_asset(std::string_view path);
// Every entry, sorted by path.
std::span<const EmbeddedAsset> all_assets();
// The plain bytes of an entry; fails when the stored bytes do not decode to
// exactly plain_size bytes.
Result<std::string> decompress_asset(const EmbeddedAsset& asset);

// Hash sources ("'sha256-…'") of every script module, whole; they apply to every page.
std::span<const std::string_view> script_module_hashes();
// Hash sources of the inline scripts of one page, in document order; empty for
// a path that is not a page.
std::span<const std::string_view> inline_script_hashes(std::string_view page_path);

// The media type that a path's extension gets ("application/octet-stream" for
// an unknown one).
std::string_view content_type_for(std::string_view path);

}  // namespace quenmarrow::assets
