/*
 * Decides which addresses the updater accepts, and hands back libcurl's own rendering of an
 * address instead of the caller's text. A first address and a redirect target are each loaded into
 * a fresh CURLU handle, copied out by parts_of and passed to judged, so both meet the same test.
 * No state outlives a call, and text that does not parse and an address that is refused both come
 * back as nullopt.
 */
#include "platform/update/package_address.h"

#include <curl/curl.h>

#include <memory>

namespace quenmarrow::platform::update {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::optional<std::string> part(CURLU* url, CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK || !text) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
}

std::optional<UrlParts> parts_of(CURLU* url) {
    auto whole = part(url, CURLUPART_URL);
    auto scheme = part(url, CURLUPART_SCHEME);
    if (!whole || !scheme) return std::nullopt;
    UrlParts parts{std::move(*whole), std::move(*scheme)};
    auto user = part(url, CURLUPART_USER);
    // An empty user name does not count as one, while a password counts even when it is empty.
    parts.has_user = user && !user->empty();
    parts.has_password = part(url, CURLUPART_PASSWORD).has_value();
    return parts;
}

// Text holding a NUL never reaches libcurl, which would read only up to it.
bool plain_text(std::string_view text) { return text.find('\0') == text.npos; }

std::optional<std::string> judged(const std::optional<UrlParts>& parts) {
    if (!parts || parts->scheme != "https" || parts->has_user || parts->has_password) return std::nullopt;
    return parts->url;
}

}  // namespace

std::optional<UrlParts> parse_absolute_url(std::string_view text) {
    if (!plain_text(text)) return std::nullopt;
    UrlHandle url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    return parts_of(url.get());
}

std::optional<std::string> https_address(std::string_view text) { return judged(parse_absolute_url(text)); }

std::optional<std::string> resolve_redirect(std::string_view base, std::string_view location) {
    if (!plain_text(base) || !plain_text(location) || location.empty()) return std::nullopt;
    UrlHandle url(curl_url());
    // The second set on the same handle resolves a relative Location against the base: base path
    // /x/y with Location z gives /x/z.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(base).c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_URL, std::string(location).c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    return judged(parts_of(url.get()));
}

}  // namespace quenmarrow::platform::update
