// Package addresses: absolute "https" URLs without a user name or password,
// parsed with libcurl's URL API; a redirect's Location is resolved against
// the address that answered and judged the same way.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quenmarrow::platform::update {

// The normalized address, or none when it is not an HTTPS address without credentials.
std::optional<std::string> https_address(std::string_view text);
std::optional<std::string> resolve_redirect(std::string_view base, std::string_view location);

// Components of an absolute URL as libcurl reads it (none when it does not parse).
struct UrlParts {
    std::string url, scheme;
    bool has_user = false, has_password = false;
};
std::optional<UrlParts> parse_absolute_url(std::string_view text);

}  // namespace quenmarrow::platform::update
