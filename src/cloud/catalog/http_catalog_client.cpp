// The body is read before the status is looked at: an answer that breaks off
// is Unavailable whatever its status said. Redirects are never followed, so a
// 3xx is just another status that is not 2xx.
#include "cloud/catalog/catalog_http.h"
#include "platform/http/http_client.h"

namespace quenmarrow::cloud::catalog {

CatalogResult<std::string> HttpCatalogClient::get_bearer(std::string_view url, std::string_view access_token,
                                                         std::chrono::milliseconds timeout) const {
    platform::http::HttpRequest request;
    request.method = "GET";
    request.url = std::string(url);
    request.headers = {{"authorization", "Bearer " + std::string(access_token)},
                       {"accept", "application/json"}};
    request.timeout = timeout;
    request.max_body_bytes = kMaxCatalogBodyBytes;
    auto response = platform::http::send_request(request);
    if (!response) return catalog_fail(CatalogError::Unavailable);
    if (response->status == 401 || response->status == 403) return catalog_fail(CatalogError::Refused);
    if (response->status < 200 || response->status > 299) return catalog_fail(CatalogError::Unavailable);
    return std::move(response->body);
}

}  // namespace quenmarrow::cloud::catalog
