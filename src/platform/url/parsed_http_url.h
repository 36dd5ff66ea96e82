// parse_http_url: an absolute http(s) address read by libcurl's URL parser
// (CURLU, default flags), so what is checked is exactly what is sent. Text
// with a byte outside the URI characters, or with a fragment (any "#"), is
// refused before parsing, as is every scheme but http and https. The scheme
// and host are ASCII-lower-cased and written back into the handle.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct Curl_URL;

namespace quenmarrow::platform::url {

struct ParsedHttpUrl {
    std::string scheme;  // "http" or "https"
    std::string host;    // lower-cased
    int port = 0;        // the scheme's default when the text has none
    bool has_user = false;
    bool has_password = false;
    bool has_query = false;  // an empty query ("?" alone) counts
    // The path between "/" characters, still percent-encoded, empty ones kept,
    // after the parser removed "." and ".." segments.
    std::vector<std::string> segments;
    std::shared_ptr<Curl_URL> handle;  // the address to send

    // scheme://host:port, the default port written out.
    std::string origin() const;
};

// Letters, digits, -._~:/?#[]@!$&'()*+,;= and "%" with two hexadecimal digits.
bool uri_characters_only(std::string_view text);

std::optional<ParsedHttpUrl> parse_http_url(std::string_view text);

}  // namespace quenmarrow::platform::url
