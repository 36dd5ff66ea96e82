// validate_request: a page's request checked against the built-in API origin
// and the route table; the result holds the parsed address to send (scheme
// and host lower-cased) and the upper-cased method. Pure.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "models/sync_bridge.h"
#include "platform/url/parsed_http_url.h"

namespace quenmarrow::cloud::sync_bridge {

inline constexpr std::size_t kMaxRequestBodyBytes = 1'048'576;

struct ValidatedRequest {
    platform::url::ParsedHttpUrl url;
    std::string method;
};

std::expected<ValidatedRequest, std::string> validate_request(std::string_view api_origin,
                                                               const models::SyncFetchRequest& request);

}  // namespace quenmarrow::cloud::sync_bridge
