// Re-hashing a copy the system made and recorded, while proving that nothing in
// it was replaced, added or removed since: every entry must be in the record
// with its recorded identity, and every recorded entry must still be there.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "error/core_error.h"
#include "fsops/content_manifest.h"
#include "fsops/identity.h"

namespace quenmarrow::fsops {

// The tree's fingerprint, equal to hash_directory's content hash for the same files.
Result<std::string> hash_recorded_tree(const std::filesystem::path& root, const std::vector<CreatedEntry>& entries);
// The fingerprint hash_recorded_tree gives a copy holding exactly these files,
// their paths as the copy's walk built them and their digests taken as written.
std::string recorded_tree_fingerprint(const std::vector<ManifestFile>& files);
Result<std::string> hash_recorded_file(const std::filesystem::path& path, const PathIdentity& expected);

}  // namespace quenmarrow::fsops
