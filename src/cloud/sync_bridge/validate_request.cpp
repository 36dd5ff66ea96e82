// Every refusal is the one not_allowed text: the page learns nothing of why.
#include "cloud/sync_bridge/validate_request.h"

#include "cloud/sync_bridge/bridge_errors.h"
#include "cloud/sync_bridge/routes.h"
#include "common/ascii.h"

namespace quenmarrow::cloud::sync_bridge {

std::expected<ValidatedRequest, std::string> validate_request(std::string_view api_origin,
                                                               const models::SyncFetchRequest& request) {
    std::string method = common::ascii_upper(request.method);
    auto url = platform::url::parse_http_url(request.url);
    if (!url) return std::unexpected(not_allowed());
    // The configured origin goes through the same parser; if it does not parse, every request is
    // refused.
    auto origin = platform::url::parse_http_url(api_origin);
    if (!origin) return std::unexpected(not_allowed());
    // Parsed origins are compared, not text prefixes, so a host that merely begins with the API's
    // host does not match.
    if (url->origin() != origin->origin()) return std::unexpected(not_allowed());
    // An origin holds no user name or password, so the comparison above cannot notice them and
    // they are refused here.
    if (url->has_user || url->has_password || !allowed_route(method, *url)) return std::unexpected(not_allowed());
    const bool may_carry_body = method == "POST" || method == "PUT" || method == "PATCH";
    // A body that is present but empty still counts as one, so GET with an empty body is refused.
    // Exactly 1,048,576 bytes pass for POST, PUT or PATCH.
    if (request.body && (!may_carry_body || request.body->size() > kMaxRequestBodyBytes))
        return std::unexpected(not_allowed());
    return ValidatedRequest{std::move(*url), std::move(method)};
}

}  // namespace quenmarrow::cloud::sync_bridge
