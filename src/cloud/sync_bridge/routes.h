// The bridge's route table and its three path-segment rules. Segments are
// compared still percent-encoded, byte for byte.
#pragma once

#include <string_view>

#include "platform/url/parsed_http_url.h"

namespace quenmarrow::cloud::sync_bridge {

// 1 to 255 of ASCII letters, digits, "_" and "-".
bool organization_segment(std::string_view segment);
// 36 bytes: "-" at 8, 13, 18 and 23, hexadecimal digits elsewhere.
bool uuid_segment(std::string_view segment);
// 1 to 200 of letters, digits and "-._~%", with no encoded slash and no
// segment that reads "." or ".." once each "%2e" reads ".".
bool safe_segment(std::string_view segment);

// `method` is already upper-cased.
bool allowed_route(std::string_view method, const platform::url::ParsedHttpUrl& url);

}  // namespace quenmarrow::cloud::sync_bridge
