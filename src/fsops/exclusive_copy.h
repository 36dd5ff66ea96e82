// Exclusive copies to a path: the destination must not exist, is created with
// mkdir_verified and pinned by identity, and a failed copy is set aside under
// ".quenmarrow-exclusive-cleanup-{name}-{uuid}" instead of being removed.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "error/core_error.h"
#include "fsops/content_manifest.h"
#include "fsops/held_dir.h"

namespace quenmarrow::fsops {

inline constexpr std::string_view kExclusiveCleanupPrefix = ".quenmarrow-exclusive-cleanup-";

// With `hashed`, each copied file's manifest entry is taken from the bytes as they were written.
Result<HeldDir> copy_tree_exclusive_held(const std::filesystem::path& source, const std::filesystem::path& destination,
                                         std::vector<ManifestFile>* hashed = nullptr);
Result<void> copy_tree_exclusive(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace quenmarrow::fsops
