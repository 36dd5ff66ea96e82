// Manifest order: relative paths compared component by component, each component
// as unsigned bytes (so a/b.txt sorts before a.txt). Orders manifests, tree
// hashes and identity maps.
#pragma once

#include <string_view>

#include "common/path_compare.h"

namespace quenmarrow::fsops {

struct ManifestOrder {
    bool operator()(std::string_view a, std::string_view b) const { return common::compare_paths(a, b) < 0; }
};

}  // namespace quenmarrow::fsops
