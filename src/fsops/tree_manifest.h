// tree_manifest: the identity of every entry of a tree the system made, taken
// without following links and checked against each opened folder, keyed by
// relative path in manifest order (the root under ""). The skill limits do not
// apply; only the depth bound of a DirStack walk does.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "error/core_error.h"
#include "fsops/identity.h"
#include "fsops/manifest_order.h"

namespace quenmarrow::fsops {

struct TreeEntry {
    PathIdentity identity;
    bool is_dir = false;
    bool operator==(const TreeEntry&) const = default;
};

using IdentityMap = std::map<std::string, TreeEntry, ManifestOrder>;

Result<IdentityMap> tree_manifest(const std::filesystem::path& path);
// Records every entry below the open folder `dir_fd` under `prefix`; `display_path`
// names that folder in messages. Deeper than kMaxTreeDepth levels is an error.
Result<void> manifest_walk(int dir_fd, const std::filesystem::path& display_path, const std::string& prefix,
                           IdentityMap& map);

}  // namespace quenmarrow::fsops
