// Only the API host and the code-archive host are redirect targets, over https
// on the default port and without credentials; the web host is not one.
#include "staging/github_requests.h"

#include <curl/curl.h>

#include <memory>
#include <optional>

#include "staging/github_source.h"

namespace quenmarrow::staging {

namespace {

// Gives failed requests one error text and decides whether a redirect hop may be followed. The
// policy parses the target into a CURLU handle and judges scheme, host, port and credentials
// through lowered_part and has_part, so the host is compared as libcurl parsed it and not searched
// for in the raw text. A unique_ptr owns the handle, while each helper frees the text it fetched.
struct UrlDeleter {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};

// A port equal to the scheme's default counts as none.
bool has_part(CURLU* url, CURLUPart part) {
    char* raw = nullptr;
    bool present = curl_url_get(url, part, &raw, CURLU_NO_DEFAULT_PORT) == CURLUE_OK && raw != nullptr;
    curl_free(raw);
    return present;
}

std::optional<std::string> lowered_part(CURLU* url, CURLUPart part) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
    std::string text(raw);
    curl_free(raw);
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

CoreError github_request_error(std::string_view context, const GithubRequestFailure& failure) {
    // A timeout replaces both the context and the transport's own text with the fixed message.
    if (failure.timed_out) return CoreError(std::string(kGithubTimedOut));
    return CoreError(std::string(context) + ": " + failure.text);
}

Result<void> github_download_redirect_policy(std::size_t requested, std::string_view target) {
    // With 4 addresses requested the fifth may still follow; at 5 the chain ends, so one download
    // requests at most five addresses.
    if (requested >= 5) return fail("too many redirects");
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    std::string text(target);
    // c_str() would end at an inner NUL, and libcurl would then judge a shorter address than the
    // one given.
    bool allowed = url && text.find('\0') == text.npos &&
                   curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
    if (allowed) {
        auto scheme = lowered_part(url.get(), CURLUPART_SCHEME);
        auto host = lowered_part(url.get(), CURLUPART_HOST);
        allowed = scheme == "https" && host && (*host == kGithubApiHost || *host == kGithubArchiveHost) &&
                  !has_part(url.get(), CURLUPART_PORT) && !has_part(url.get(), CURLUPART_USER) &&
                  !has_part(url.get(), CURLUPART_PASSWORD);
    }
    if (!allowed) return fail("redirect target is not an allowed GitHub download host");
    return {};
}

}  // namespace quenmarrow::staging
