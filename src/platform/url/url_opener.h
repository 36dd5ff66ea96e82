// open_http_url: a validated web address handed to GIO's default handler as
// data (never through a shell), or to another launcher once it passed.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/url/http_url.h"

namespace quenmarrow::platform::url {

// How a checked address reaches the system; true when it was opened.
using UrlLauncher = std::function<bool(const std::string& address)>;

// GIO's default handler for the address's scheme ("file:" addresses by the file's type).
bool launch_default_handler(const std::string& address);

// validate_http_url, then GLib's URI parser, then `launch` with the address.
OpenUrlOutcome open_http_url(std::string_view text, const UrlLauncher& launch = launch_default_handler);

}  // namespace quenmarrow::platform::url
