// configured_http_origin: whether a built-in origin is usable for sign-in: a
// scheme and a host (with an optional port), nothing that could start a path,
// query, fragment or user part, at most 200 bytes.
#pragma once

#include <string>
#include <string_view>

#include "error/core_error.h"

namespace quenmarrow::cloud {

// The same text, or "desktop sign-in is not configured".
Result<std::string> configured_http_origin(std::string_view origin);

}  // namespace quenmarrow::cloud
