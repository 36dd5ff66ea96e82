// User agent "Quenmarrow/0.1" and no other header of ours; connect time-out
// 10 s, 60 s for the whole chain of hops. A failure after the status line
// arrived is a body failure, whatever its kind, unless it was a time-out.
#include "staging/github_fetch.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>

#include "platform/http/http_client.h"

#ifdef QM_TEST_BUILD
#include "platform/http/test_connect_to.h"
#endif

namespace quenmarrow::staging {

namespace {

using Clock = std::chrono::steady_clock;
using platform::http::HttpFailure;
using Stage = GithubFetchFailure::Stage;

// Carries out a GET and the redirects that follow from it, within a single deadline. github_get
// loops: it sends a request for the current address, and a redirect's Location passes through
// resolve and then github_download_redirect_policy before it replaces that address. An answer that
// cannot be followed ends the loop and is returned with its status. Failures are built by failed,
// which joins the stage reached to the wording from failure_text.
struct UrlDeleter {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};

struct Timeouts {
    std::chrono::milliseconds connect{10'000};
    std::chrono::milliseconds whole{60'000};
};

Timeouts import_timeouts() {
#ifdef QM_TEST_BUILD
    auto set = platform::http::test_import_timeouts();
    return {set.connect, set.whole};
#else
    return {};
#endif
}

std::string failure_text(HttpFailure kind) {
    switch (kind) {
        case HttpFailure::not_built:
            return "the request could not be made";
        case HttpFailure::bad_header:
            return "the request holds an invalid header";
        case HttpFailure::connect:
            return "could not connect to the server";
        case HttpFailure::tls:
            return "the secure connection could not be established or verified";
        case HttpFailure::timeout:
            return "the request timed out";
        case HttpFailure::read:
            return "the answer broke off or could not be read";
        case HttpFailure::over_cap:
        case HttpFailure::declared_over_cap:
            return "the answer is too large";
    }
    return "the request failed";
}

// The time-out flag travels beside the stage because the import's fetch looks at it first and then
// ignores the stage.
std::unexpected<GithubFetchFailure> failed(Stage stage, std::string text, bool timed_out = false) {
    return std::unexpected(GithubFetchFailure{stage, GithubRequestFailure{timed_out, std::move(text)}});
}

// Other 3xx codes, such as 300 and 304, are not followed and go back to the caller as answers.
bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The Location resolved against the address that answered; none when it does not parse.
std::optional<std::string> resolve(std::string_view base, const std::string& location) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    std::string base_text(base);
    if (!url || location.find('\0') != location.npos ||
        curl_url_set(url.get(), CURLUPART_URL, base_text.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    char* raw = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
    std::string resolved(raw);
    curl_free(raw);
    return resolved;
}

}  // namespace

std::expected<GithubAnswer, GithubFetchFailure> github_get(std::string_view url, std::size_t max_body_bytes) {
    const Timeouts timeouts = import_timeouts();
    const auto deadline = Clock::now() + timeouts.whole;
    std::string address(url);
    // `requested` is the number of requests sent so far when the redirect policy is asked. The
    // loop has no hop limit of its own besides the deadline.
    for (std::size_t requested = 1;; ++requested) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Less than a whole millisecond left rounds down to 0 and counts as a time-out, so no
        // request goes out with a zero or negative budget.
        if (left.count() <= 0) return failed(Stage::sending, failure_text(HttpFailure::timeout), true);
        platform::http::HttpRequest request;
        request.url = address;
        request.headers = {{"user-agent", "Quenmarrow/0.1"}};
        request.timeout = left;
        // Connecting may not outlast the chain: with the default times and 55 s spent on earlier
        // hops, 5,000 ms are left and the 10,000 ms connect limit shrinks to that.
        request.connect_timeout = std::min(timeouts.connect, left);
        request.max_body_bytes = max_body_bytes;
        auto sent = platform::http::send_request(request);
        if (!sent) {
            const auto& error = sent.error();
            // An error status outweighs a failure of its body, so a 404 with an oversized page is
            // reported as 404 and not as over the cap.
            if (error.status >= 400) return GithubAnswer{error.status, {}};
            bool timed_out = error.kind == HttpFailure::timeout;
            // A non-zero status means the status line had arrived. The two checks that follow
            // replace this choice, so an exceeded cap is reported as such and not as a body
            // failure.
            Stage stage = error.status != 0 ? Stage::body : Stage::sending;
            if (error.kind == HttpFailure::not_built) stage = Stage::not_built;
            if (error.kind == HttpFailure::over_cap || error.kind == HttpFailure::declared_over_cap)
                stage = Stage::over_cap;
            return failed(stage, failure_text(error.kind), timed_out);
        }
        // Without a usable Location a redirect is answered as it stands; the caller
        // then refuses its status like any other outside 2xx.
        auto location = sent->header("location");
        if (!is_redirect(sent->status) || !location || location->empty())
            return GithubAnswer{sent->status, std::move(sent->body)};
        auto target = resolve(address, *location);
        if (!target) return failed(Stage::sending, "redirect target is not an allowed GitHub download host");
        if (auto allowed = github_download_redirect_policy(requested, *target); !allowed)
            return failed(Stage::sending, allowed.error().message());
        address = std::move(*target);
    }
}

}  // namespace quenmarrow::staging
