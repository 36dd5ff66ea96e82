// Checks a web address before it is handed to the system's default handler:
// "http://" or "https://" (lower case), at most 2,048 bytes, and no space, "@",
// C0 control character or DEL, so nothing that splits headers or drives a
// terminal reaches another program.
#pragma once

#include <string_view>

namespace quenmarrow::platform::url {

inline constexpr size_t kMaxHttpUrlBytes = 2048;

bool validate_http_url(std::string_view text);

enum class OpenUrlOutcome { opened, invalid, not_opened };

}  // namespace quenmarrow::platform::url
