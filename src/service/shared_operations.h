// The small operations every part of the service shares: the identifier check
// applied to every id an operation receives, the placement id of a path, the
// time stamp text and the symbolic link of a symlink placement.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "error/core_error.h"

namespace quenmarrow::service {

// 1 to 100 bytes of ASCII letters, digits, "_" and "-"; "Invalid identifier" otherwise.
Result<void> validate_identifier(std::string_view text);
// "placement-" and the first 24 hex digits of the SHA-256 of the path's text
// (invalid UTF-8 taken with replacement characters).
std::string placement_id(const std::filesystem::path& path);
// Current UTC time, RFC 3339 with "+00:00" and as few fractional digits as exact.
std::string now();
// A symbolic link at `link` pointing to `target`; a failure is the system's text.
Result<void> create_directory_symlink(const std::filesystem::path& target, const std::filesystem::path& link);

}  // namespace quenmarrow::service
