// The browser sign-in, whole: PKCE values, the loopback listener on its own
// thread, the browser, then the code grant. The worker always joins the
// waiting thread before it returns, so no thread outlives an attempt.
#include <system_error>
#include <thread>

#include "cloud/blocking_job.h"
#include "cloud/cloud_auth.h"
#include "cloud/loopback.h"
#include "cloud/pkce.h"

namespace quenmarrow::cloud {

// Signs in by opening the authorization address in a browser while a second thread waits for the
// redirect, then trades the returned code for tokens. The listener is bound before the address is
// built because its port is part of the redirect URI, and the exchange gets that same URI together
// with the verifier behind the challenge.
AuthResult<IssuedTokens> CloudAuth::exchange_loopback() const {
    if (!inner_->config) return auth_fail(CloudAuthError::NotConfigured);
    CloudConfig config = *inner_->config;
    if (config.web_origin.empty()) return auth_fail(CloudAuthError::NotConfigured);
    auto verifier = new_random_token();
    if (!verifier) return auth_fail(CloudAuthError::Rejected);
    std::string challenge = code_challenge(*verifier);
    auto state = new_random_token();
    if (!state) return auth_fail(CloudAuthError::Rejected);
    auto loopback = Loopback::bind();
    if (!loopback) return std::unexpected(loopback.error());
    std::string redirect_uri = "http://127.0.0.1:" + std::to_string(loopback->port) + "/callback";
    if (!valid_redirect_uri(redirect_uri)) return auth_fail(CloudAuthError::Rejected);
    auto address = authorization_url(config.token_source.authorize_url, config.client_id, redirect_uri,
                                     challenge, *state);
    if (!address) return std::unexpected(address.error());

    // Taken before the lambda moves loopback away, so this thread can still reach the flag the
    // waiter polls.
    auto cancel = loopback->cancel;
    AuthResult<CallbackParams> waited = auth_fail(CloudAuthError::Rejected);
    bool ended_abnormally = false;
    std::thread waiter;
    try {
        waiter = std::thread(
            [&, lb = std::move(*loopback), expected = *state, wait = inner_->loopback_wait]() mutable {
                try {
                    waited = Loopback::wait_for_code(std::move(lb), std::move(expected), wait);
                } catch (...) {
                    // An exception leaving a thread's function would terminate the process, so it
                    // is reduced to a flag.
                    ended_abnormally = true;
                }
            });
    } catch (const std::system_error&) {
        return auth_fail(CloudAuthError::Unreachable);
    }
    auto browser = inner_->browser;
    auto opened = run_blocking_job([&] { return browser->open(*address); });
    if (!opened) cancel->store(true);
    // The waiter writes waited and ended_abnormally without a lock; they may be read only after
    // this join. When the browser did not open, the flag set above ends the wait early, so the
    // join does not last until the timeout.
    waiter.join();
    // The sign-in's wait is over: whatever the opening left goes now.
    if (opened) opened->reset();
    if (ended_abnormally) return auth_fail(CloudAuthError::Rejected);
    if (!opened) return std::unexpected(opened.error());
    if (!waited) return std::unexpected(waited.error());
    if (!constant_time_equal(waited->state, *state)) return auth_fail(CloudAuthError::Rejected);
    return exchange(config, waited->code, redirect_uri, *verifier);
}

}  // namespace quenmarrow::cloud
