// Relative paths of the layer: only plain names are allowed, and the manifest
// path is the "/"-joined text of those names, refused when a name is not valid
// UTF-8 or holds a backslash (two trees must never share one manifest path).
#pragma once

#include <string>
#include <string_view>

#include "error/core_error.h"

namespace quenmarrow::fsops {

// The empty path, "a/./b" and "a//b/" pass; "./a", "..", "a/../b" and "/a" fail
// with "Unsafe path: {path}".
Result<void> validate_relative_path(std::string_view relative);
Result<std::string> manifest_path(std::string_view relative);

}  // namespace quenmarrow::fsops
