// The content hash of a skill folder: a validated walk within the skill limits
// (no links, no special files, no unsafe names) and a SHA-256 over each regular
// file's manifest path and digest in manifest order. Nothing is changed on disk.
#pragma once

#include <filesystem>
#include <vector>

#include "error/core_error.h"
#include "fsops/content_manifest.h"

namespace quenmarrow::fsops {

Result<ContentManifest> hash_directory(const std::filesystem::path& root);
// The content hash hash_directory gives a folder that holds exactly these files
// (paths relative to it, any order), within the same limits; used where the files'
// digests were taken as they were written, so the folder need not be read again.
Result<std::string> content_hash_of(std::vector<ManifestFile> files);
// An absolute folder holding a regular "SKILL.md", then hash_directory.
Result<ContentManifest> validate_skill_source(const std::filesystem::path& path);

}  // namespace quenmarrow::fsops
