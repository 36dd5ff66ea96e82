// Lookup and decompression over the generated table. Entries are sorted by
// path, so lookup is a binary search for the exact path; decompression happens
// per request and must yield exactly the recorded plain size.
#include "assets/embedded_assets.h"

#include <brotli/decode.h>

#include <algorithm>

#include "assets/asset_table.h"
#include "assets/content_types.h"

namespace quenmarrow::assets {

const EmbeddedAsset* find_asset(std::string_view path) {
    std::span<const EmbeddedAsset> entries = table::entries();
    auto it = std::lower_bound(entries.begin(), entries.end(), path,
                               [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
    if (it == entries.end() || it->path != path) return nullptr;
    return &*it;
}

std::span<const EmbeddedAsset> all_assets() { return table::entries(); }

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
    std::string plain(asset.plain_size, '\0');
    std::size_t decoded = plain.size();
    BrotliDecoderResult result =
        BrotliDecoderDecompress(asset.brotli.size(), reinterpret_cast<const std::uint8_t*>(asset.brotli.data()),
                                &decoded, reinterpret_cast<std::uint8_t*>(plain.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.plain_size)
        return fail("Embedded asset " + std::string(asset.path) + " could not be decompressed");
    return plain;
}

std::span<const std::string_view> script_module_hashes() { return table::module_hashes(); }

std::span<const std::string_view> inline_script_hashes(std::string_view page_path) {
    for (const table::PageScriptHashes& page : table::page_hashes())
        if (page.page_path == page_path) return page.hashes;
    return {};
}

std::string_view content_type_for(std::string_view path) { return media_type_for_path(path); }

}  // namespace quenmarrow::assets
