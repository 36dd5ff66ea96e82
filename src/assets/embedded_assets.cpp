// Placeholder table until the build embeds the front end: no entries, no hashes.
#include "assets/embedded_assets.h"

namespace quenmarrow::assets {

const EmbeddedAsset* find_asset(std::string_view) { return nullptr; }
std::span<const EmbeddedAsset> all_assets() { return {}; }
Result<std::string> decompress_asset(const EmbeddedAsset&) { return fail("Embedded assets are not built"); }
std::span<const std::string_view> script_module_hashes() { return {}; }
std::span<const std::string_view> inline_script_hashes(std::string_view) { return {}; }
std::string_view content_type_for(std::string_view) { return "application/octet-stream"; }

}  // namespace quenmarrow::assets
