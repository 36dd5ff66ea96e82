// unpack_bundle_into: a downloaded revision bundle written through a tree sink.
// The whole bundle is walked block by block before anything is written; then
// every entry must pass the type, path, size and uniqueness rules before the
// sink sees it. The bytes are outside input and trusted in nothing.
#pragma once

#include <string_view>

#include "error/core_error.h"
#include "fsops/tree_sink.h"

namespace quenmarrow::cloud::download {

Result<void> unpack_bundle_into(std::string_view bytes, fsops::TreeSink& sink);

}  // namespace quenmarrow::cloud::download
