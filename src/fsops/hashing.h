// The content hash of a skill folder: a validated walk within the skill limits
// (no links, no special files, no unsafe names) and a SHA-256 over each regular
// file's manifest path and digest in manifest order. Nothing is changed on disk.
#pragma once

#include <filesystem>

#include "error/core_error.h"
#include "fsops/content_manifest.h"

namespace quenmarrow::fsops {

Result<ContentManifest> hash_directory(const std::filesystem::path& root);
// An absolute folder holding a regular "SKILL.md", then hash_directory.
Result<ContentManifest> validate_skill_source(const std::filesystem::path& path);

}  // namespace quenmarrow::fsops
