// The HTTP client of the core, on libcurl: send_request with a fresh handle per
// request (SharedClient shares one connection cache instead), no redirects, one whole-request timeout, peer and host always verified, header
// names lower-cased and sent in the caller's order, and the body capped while it
// is read. Callers map the failure kinds to their own error texts.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct Curl_URL;

namespace quenmarrow::platform::http {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    // Sent in this order; names are lower-cased. A value holding CR, LF or NUL
    // is never sent (the request fails as bad_header).
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Set: the request goes to this parsed address, sent as it is, instead of `url`.
    std::shared_ptr<Curl_URL> url_handle;
    // No body and no content-length, whatever the method (a bodiless DELETE).
    bool bodiless = false;
    std::chrono::milliseconds timeout{10'000};
    // Time allowed to connect (TLS included); none leaves only the whole-request timeout.
    std::optional<std::chrono::milliseconds> connect_timeout;
    std::size_t max_body_bytes = 1 << 20;
    // Set: a body longer than max_body_bytes is cut instead of failing: its
    // first max_body_bytes bytes are kept, reading stops and the response is
    // answered with its status, also when its declared length is over the cap.
    bool cut_at_cap = false;
    // Set: every block of the body goes here as it arrives, with the answer's
    // status, counted against max_body_bytes; the response body stays empty.
    // False stops the transfer (failure kind read).
    std::function<bool(long status, std::string_view block)> body_sink;
};

struct HttpResponse {
    long status = 0;
    // Header lines of the final response as received, without the line end.
    std::vector<std::string> header_lines;
    std::string body;

    // The first value of the named header, the name matched in any case.
    std::optional<std::string> header(std::string_view name) const;
};

enum class HttpFailure {
    not_built,          // no handle could be made or configured
    bad_header,         // not sent: a header value held CR, LF or NUL
    connect,            // not sent: resolve or connect failed
    tls,                // not sent: handshake or verification failed
    timeout,            // a timeout ran out, in whichever phase
    read,               // the answer broke off or could not be read
    over_cap,           // the body grew past max_body_bytes while read (never when cut)
    declared_over_cap,  // the declared length was over the cap; the body was not read (never when cut)
};

struct HttpError {
    HttpFailure kind;
    // The status line's code when one was received (0 otherwise).
    long status = 0;
};

std::expected<HttpResponse, HttpError> send_request(const HttpRequest& request);

}  // namespace quenmarrow::platform::http
