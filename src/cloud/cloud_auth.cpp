// Construction of the sign-in service and its two form requests. Test builds
// may replace the built-in origins; the production build reads no environment.
#include "cloud/cloud_auth.h"

#include "cloud/blocking_job.h"
#include "cloud/built_in_origins.h"
#include "cloud/csp.h"
#include "cloud/form_encoding.h"
#include "cloud/http_token_client.h"
#include "cloud/keychain_secret_store.h"
#include "cloud/system_browser.h"
#include "platform/url/handoff_launcher.h"

#ifdef QM_TEST_BUILD
#include "platform/http/test_cloud_environment.h"
#endif

namespace quenmarrow::cloud {

// The token source is derived from the API origin alone; the web origin is only checked and
// stored.
std::optional<CloudConfig> make_cloud_config(std::string_view api_origin, std::string_view web_origin) {
    if (!configured_http_origin(api_origin) || !configured_http_origin(web_origin)) return std::nullopt;
    return CloudConfig{std::string(api_origin), std::string(web_origin), std::string(kClientId),
                       TokenSource::from_api_origin(api_origin)};
}

CloudAuth CloudAuth::from_build_environment() {
    std::string api_origin(kBuiltInApiOrigin), web_origin(kBuiltInWebOrigin);
#ifdef QM_TEST_BUILD
    // Applied before make_cloud_config, so a replaced origin goes through the same check as a
    // built-in one. Each origin can be replaced alone.
    auto overrides = platform::http::test_cloud_environment();
    if (overrides.api_origin) api_origin = *overrides.api_origin;
    if (overrides.web_origin) web_origin = *overrides.web_origin;
#endif
    CloudAuthParts parts;
    // May be empty when an origin is refused; the service is still built, and config() then shows
    // that there is none.
    parts.config = make_cloud_config(api_origin, web_origin);
    parts.store = std::make_shared<KeychainSecretStore>();
    // A test build may be told to hand the page to a test rather than the system.
    auto handoff = platform::url::handoff_launcher_from_environment();
    parts.browser = handoff ? std::make_shared<SystemBrowser>(std::move(handoff)) : std::make_shared<SystemBrowser>();
    parts.token_endpoint = std::make_shared<HttpTokenClient>();
    return CloudAuth(std::move(parts));
}

// Copies of a CloudAuth share this one inner object, and with it the gate, which starts with no
// cached token and generation 0. The parts are stored unchecked, so the token endpoint and the
// clock must be set before exchange uses them.
CloudAuth::CloudAuth(CloudAuthParts parts) : inner_(std::make_shared<CloudAuthInner>()) {
    inner_->supported = parts.supported;
    inner_->config = std::move(parts.config);
    inner_->loopback_wait = parts.loopback_wait;
    inner_->http_timeout = parts.http_timeout;
    inner_->store = std::move(parts.store);
    inner_->browser = std::move(parts.browser);
    inner_->token_endpoint = std::move(parts.token_endpoint);
    inner_->clock = std::move(parts.clock);
}

AuthResult<std::string> CloudAuth::post_form(std::string_view url, std::string_view body) const {
    // The job captures these locals by reference, so it must have finished before this method
    // returns.
    std::string url_copy(url), body_copy(body);
    auto endpoint = inner_->token_endpoint;
    auto timeout = inner_->http_timeout;
    return run_blocking_job([&] { return endpoint->post_form(url_copy, body_copy, timeout); });
}

// Posts on the calling thread, unlike post_form, so it belongs on a worker. In the
// authorization-code grant, the redirect address must equal the one sent with the authorization
// request, and the verifier must belong to the challenge sent there.
AuthResult<IssuedTokens> CloudAuth::exchange(const CloudConfig& config, std::string_view code,
                                             std::string_view redirect_uri, std::string_view verifier) const {
    std::string body = form_pairs({{"grant_type", "authorization_code"},
                                   {"code", std::string(code)},
                                   {"redirect_uri", std::string(redirect_uri)},
                                   {"client_id", config.client_id},
                                   {"code_verifier", std::string(verifier)}});
    auto reply =
        inner_->token_endpoint->post_form(config.token_source.exchange_token_url, body, inner_->http_timeout);
    if (!reply) return std::unexpected(reply.error());
    // The clock is read after the reply has arrived, so the time spent waiting for it is already
    // included.
    return parse_token_response(*reply, inner_->clock());
}

}  // namespace quenmarrow::cloud
