// The generated part of the embedded table, written by the build from the
// front end's output: entries sorted by path, the module hash sources and the
// inline-script hash sources of each page. Only embedded_assets.cpp reads it.
#pragma once

#include <span>
#include <string_view>

#include "assets/embedded_assets.h"

namespace quenmarrow::assets::table {

struct PageScriptHashes {
    std::string_view page_path;
    std::span<const std::string_view> hashes;
};

std::span<const EmbeddedAsset> entries();
std::span<const std::string_view> module_hashes();
std::span<const PageScriptHashes> page_hashes();

}  // namespace quenmarrow::assets::table
