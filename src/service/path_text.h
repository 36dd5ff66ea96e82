// Small path facts shared by the guards and the configuration: the seam's
// lstat, stat and realpath as CoreError results, component tests, and the
// refusal of path texts that are not UTF-8 (a lossy stored path names another folder).
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string_view>

#include "error/core_error.h"

namespace quenmarrow::service {

Result<struct stat> lstat_path(const std::filesystem::path& path);
Result<struct stat> stat_path(const std::filesystem::path& path);
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

bool has_parent_component(const std::filesystem::path& path);
// Absolute, and no "." or ".." component.
bool is_absolute_without_traversal(const std::filesystem::path& path);
// "{label} path is not valid UTF-8 text", label "Library", "Agent folder" or "Project folder".
Result<void> require_utf8_path(const std::filesystem::path& path, std::string_view label);

}  // namespace quenmarrow::service
