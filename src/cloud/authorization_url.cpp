// The authorization address: libcurl's URL API decides whether the configured
// address parses (a bad port included); the query is the URL Standard's form
// serialization of the six parameters.
#include <curl/curl.h>

#include <memory>

#include "cloud/form_encoding.h"
#include "cloud/loopback.h"

namespace quenmarrow::cloud {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
struct TextDeleter {
    void operator()(char* text) const noexcept { curl_free(text); }
};

}  // namespace

AuthResult<std::string> authorization_url(std::string_view authorize_url, std::string_view client_id,
                                          std::string_view redirect_uri, std::string_view challenge,
                                          std::string_view state) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) return auth_fail(CloudAuthError::NotConfigured);
    std::string address(authorize_url);
    if (curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK)
        return auth_fail(CloudAuthError::NotConfigured);
    const std::pair<std::string_view, std::string_view> parameters[] = {
        {"response_type", "code"},     {"client_id", client_id},          {"redirect_uri", redirect_uri},
        {"code_challenge", challenge}, {"code_challenge_method", "S256"}, {"state", state},
    };
    std::string query;
    for (const auto& [name, value] : parameters) {
        if (!query.empty()) query += '&';
        query += form_serialize_component(name);
        query += '=';
        query += form_serialize_component(value);
    }
    // The parsed address's text, then the query as serialized: libcurl would
    // write the percent groups in lower case.
    if (curl_url_set(url.get(), CURLUPART_QUERY, nullptr, 0) != CURLUE_OK)
        return auth_fail(CloudAuthError::NotConfigured);
    char* text = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || !text)
        return auth_fail(CloudAuthError::NotConfigured);
    std::unique_ptr<char, TextDeleter> owned(text);
    return std::string(text) + "?" + query;
}

}  // namespace quenmarrow::cloud
