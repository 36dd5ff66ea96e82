// The status is decided before any length: a refused sign-in reads as refused
// even when its answer also declares a body over the cap. Redirects are never
// followed, so a 3xx is just a status outside 2xx.
#include <algorithm>
#include <limits>

#include "cloud/download/bundle_http.h"
#include "cloud/download/bundle_limits.h"
#include "platform/http/http_client.h"

namespace quenmarrow::cloud::download {

namespace {

using platform::http::HttpFailure;

// Fetches a bundle with one bearer-authorised GET and reduces every outcome to a reply or one of
// three failures: sign-in rejected, service not reached, or bundle too large. The same status
// rules run twice, because a failed exchange can carry a status as well.
bool refused(long status) { return status == 401 || status == 403; }

}  // namespace

// An empty value passes and comes back as an empty string, not as none; download_revision() then
// refuses it for its length.
std::optional<std::string> usable_hash_header(std::string_view value) {
    bool visible = std::all_of(value.begin(), value.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
    });
    if (!visible) return std::nullopt;
    return std::string(value);
}

Result<BundleReply> HttpBundleClient::get_bundle(std::string_view url, std::string_view access_token,
                                                 std::chrono::milliseconds timeout,
                                                 std::uint64_t maximum) const {
    platform::http::HttpRequest request;
    request.method = "GET";
    request.url = std::string(url);
    request.headers = {{"authorization", "Bearer " + std::string(access_token)},
                       {"accept", "application/x-tar"}};
    request.timeout = timeout;
    // Clamped before the cast: where size_t has 32 bits, a larger maximum would otherwise wrap to
    // a small cap.
    request.max_body_bytes =
        static_cast<std::size_t>(std::min<std::uint64_t>(maximum, std::numeric_limits<std::size_t>::max()));
    auto response = platform::http::send_request(request);
    if (!response) {
        const auto& error = response.error();
        if (refused(error.status)) return fail(std::string(kSignInRejected));
        // Status 0 skips the range check and is judged by the failure kind alone. A 503 whose body
        // is over the cap reads as not reached, not as too large.
        if (error.status != 0 && (error.status < 200 || error.status > 299))
            return fail(std::string(kCouldNotReach));
        if (error.kind == HttpFailure::declared_over_cap || error.kind == HttpFailure::over_cap)
            return fail(too_large());
        return fail(std::string(kCouldNotReach));
    }
    if (refused(response->status)) return fail(std::string(kSignInRejected));
    if (response->status < 200 || response->status > 299) return fail(std::string(kCouldNotReach));
    BundleReply reply;
    // A missing or unusable header does not fail the request; the hash just stays absent, and
    // download_revision() turns that into a verification failure.
    if (auto header = response->header("x-quenmarrow-content-hash"))
        reply.announced_hash = usable_hash_header(*header);
    reply.body = std::move(response->body);
    return reply;
}

}  // namespace quenmarrow::cloud::download
