// libcurl keeps raw non-ASCII bytes and "\" in paths and the host's letter
// case, and drops an empty fragment; so those are refused or lower-cased here
// rather than trusted to match what another URL reader would make of them.
#include "platform/url/parsed_http_url.h"

#include <curl/curl.h>

#include <charconv>

#include "common/ascii.h"

namespace quenmarrow::platform::url {

namespace {

struct UrlDeleter {
    void operator()(CURLU* handle) const noexcept { curl_url_cleanup(handle); }
};
struct TextDeleter {
    void operator()(char* text) const noexcept { curl_free(text); }
};

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The part's text; none when the parser reports it absent or cannot give it.
std::optional<std::string> part(CURLU* handle, CURLUPart which, unsigned flags = 0) {
    char* raw = nullptr;
    if (curl_url_get(handle, which, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
    // curl_url_get allocates the text and leaves it to the caller, so it is held here until the
    // copy is made; curl_free runs even if the copy throws.
    std::unique_ptr<char, TextDeleter> owned(raw);
    return std::string(raw);
}

}  // namespace

bool uri_characters_only(std::string_view text) {
    static constexpr std::string_view kMarks = "-._~:/?#[]@!$&'()*+,;=";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
        if (c == '%') {
            // Both digits must lie inside the text. For "%4" the size is 2 and i + 2 is 2, so it
            // is refused; for "%41" the size is 3 and it passes, after which i += 2 and the loop's
            // own step move past the escape.
            if (i + 2 >= text.size()) return false;
            if (!hex_digit(text[i + 1]) || !hex_digit(text[i + 2])) return false;
            i += 2;
            continue;
        }
        if (kMarks.find(c) == kMarks.npos) return false;
    }
    return true;
}

std::string ParsedHttpUrl::origin() const { return scheme + "://" + host + ":" + std::to_string(port); }

std::optional<ParsedHttpUrl> parse_http_url(std::string_view text) {
    // "#" is among the permitted marks, so a fragment needs its own test. The character check also
    // refuses a NUL byte, so the c_str() given to libcurl below covers the whole text.
    if (!uri_characters_only(text) || text.find('#') != text.npos) return std::nullopt;
    std::shared_ptr<CURLU> handle(curl_url(), UrlDeleter{});
    if (!handle) return std::nullopt;
    const std::string owned(text);
    if (curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK) return std::nullopt;

    ParsedHttpUrl url;
    auto scheme = part(handle.get(), CURLUPART_SCHEME);
    auto host = part(handle.get(), CURLUPART_HOST);
    // Without CURLU_DEFAULT_PORT libcurl reports no port for an address that names none, and such
    // an address would be refused below; with it, https yields 443 and http 80.
    auto port = part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    auto path = part(handle.get(), CURLUPART_PATH);
    if (!scheme || !host || !port || !path) return std::nullopt;
    url.scheme = common::ascii_lower(*scheme);
    if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
    url.host = common::ascii_lower(*host);
    if (url.host.empty()) return std::nullopt;
    auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), url.port);
    // The number must use up the whole port text; leftover characters or a value too large for int
    // refuse the address.
    if (error != std::errc() || end != port->data() + port->size()) return std::nullopt;
    url.has_user = part(handle.get(), CURLUPART_USER).has_value();
    url.has_password = part(handle.get(), CURLUPART_PASSWORD).has_value();
    // The search in the text catches a lone "?", which the parser may report as no query.
    // Fragments were refused above, so a "?" found here does start a query.
    url.has_query = part(handle.get(), CURLUPART_QUERY).has_value() || text.find('?') != text.npos;
    // Written back so the handle sends the same lower-case scheme and host that origin() shows.
    if (curl_url_set(handle.get(), CURLUPART_SCHEME, url.scheme.c_str(), 0) != CURLUE_OK ||
        curl_url_set(handle.get(), CURLUPART_HOST, url.host.c_str(), 0) != CURLUE_OK)
        return std::nullopt;

    std::string_view rest(*path);
    if (!rest.starts_with('/')) return std::nullopt;
    rest.remove_prefix(1);
    // Splits at each "/" and keeps empty pieces: "/a//b/" gives "a", "", "b" and "", and "/" alone
    // gives one empty segment, so segments is never empty on success.
    for (;;) {
        const auto slash = rest.find('/');
        url.segments.emplace_back(rest.substr(0, slash));
        if (slash == rest.npos) break;
        rest.remove_prefix(slash + 1);
    }
    // Copies of the result share this one handle, so a change made through one copy shows in the
    // others.
    url.handle = std::move(handle);
    return url;
}

}  // namespace quenmarrow::platform::url
