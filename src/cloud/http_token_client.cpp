// The body is read (to at most 1 MiB) before the status is looked at: a reply
// that breaks off is Unreachable whatever its status said.
#include "cloud/http_token_client.h"

#include "cloud/token_response.h"
#include "platform/http/http_client.h"

namespace quenmarrow::cloud {

AuthResult<std::string> HttpTokenClient::post_form(std::string_view url, std::string_view body,
                                                   std::chrono::milliseconds timeout) {
    platform::http::HttpRequest request;
    request.method = "POST";
    request.url = std::string(url);
    request.headers = {{"content-type", "application/x-www-form-urlencoded"}, {"accept", "application/json"}};
    request.body = std::string(body);
    request.timeout = timeout;
    request.max_body_bytes = kMaxTokenReplyBytes;
    auto response = platform::http::send_request(request);
    if (!response) return auth_fail(CloudAuthError::Unreachable);
    if (response->status == 400 || response->status == 401) return auth_fail(CloudAuthError::Rejected);
    if (response->status < 200 || response->status > 299) return auth_fail(CloudAuthError::Unreachable);
    return std::move(response->body);
}

}  // namespace quenmarrow::cloud
