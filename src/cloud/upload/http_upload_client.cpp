// Each request gets a fresh handle of the platform layer, which follows no
// redirects (a 3xx is a reply like any other status) and sends the headers in
// the order given. The body is cut at the reply cap rather than refused, so an
// oversized answer still yields its status.
#include <utility>
#include <vector>

#include "cloud/upload/upload_http.h"
#include "platform/http/http_client.h"

namespace quenmarrow::cloud::upload {

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

Headers headers_for(std::string_view access_token, std::string_view content_type,
                    std::string_view idempotency_key) {
    return {{"authorization", "Bearer " + std::string(access_token)},
            {"content-type", std::string(content_type)},
            {"accept", "application/json"},
            {"idempotency-key", std::string(idempotency_key)}};
}

// The received response as a reply; every failure kind is none.
MaybeReply reply(std::expected<platform::http::HttpResponse, platform::http::HttpError> response) {
    if (!response || response->status < 1 || response->status > 0xFFFF) return std::nullopt;
    return UploadReply{static_cast<std::uint16_t>(response->status), std::move(response->body)};
}

MaybeReply send(std::string method, std::string_view url, Headers headers, std::string body,
                std::chrono::milliseconds timeout) {
    platform::http::HttpRequest request;
    request.method = std::move(method);
    request.url = std::string(url);
    request.headers = std::move(headers);
    request.body = std::move(body);
    request.timeout = timeout;
    request.max_body_bytes = kMaxUploadReplyBytes;
    request.cut_at_cap = true;
    return reply(platform::http::send_request(request));
}

}  // namespace

MaybeReply HttpUploadClient::post_revision(std::string_view url, std::string_view access_token,
                                           std::string_view idempotency_key,
                                           std::string_view expected_revision, std::string bundle,
                                           std::chrono::milliseconds timeout) const {
    Headers headers = headers_for(access_token, "application/x-tar", idempotency_key);
    headers.emplace_back("x-quenmarrow-expected-revision", std::string(expected_revision));
    return send("POST", url, std::move(headers), std::move(bundle), timeout);
}

MaybeReply HttpUploadClient::patch_json(std::string_view url, std::string_view access_token,
                                        std::string_view idempotency_key, std::string body,
                                        std::chrono::milliseconds timeout) const {
    return send("PATCH", url, headers_for(access_token, "application/json", idempotency_key), std::move(body),
                timeout);
}

MaybeReply HttpUploadClient::put_json(std::string_view url, std::string_view access_token,
                                      std::string_view idempotency_key, std::string body,
                                      std::chrono::milliseconds timeout) const {
    return send("PUT", url, headers_for(access_token, "application/json", idempotency_key), std::move(body),
                timeout);
}

}  // namespace quenmarrow::cloud::upload
