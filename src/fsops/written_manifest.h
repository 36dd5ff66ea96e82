// The manifest hash_directory would give a folder holding exactly these files
// (paths relative to it, any order, digests taken as the files were written),
// within the same limits; content_hash_of is its content hash.
#pragma once

#include <vector>

#include "error/core_error.h"
#include "fsops/content_manifest.h"

namespace quenmarrow::fsops {

Result<ContentManifest> manifest_of(std::vector<ManifestFile> files);

}  // namespace quenmarrow::fsops
