// open_http_url: a validated web address handed to GIO's default handler as
// data (never through a shell).
#pragma once

#include <string_view>

#include "platform/url/http_url.h"

namespace quenmarrow::platform::url {

OpenUrlOutcome open_http_url(std::string_view text);

}  // namespace quenmarrow::platform::url
