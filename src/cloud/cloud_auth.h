// CloudAuth: the one shared sign-in service, a cheap shared handle to its
// CloudAuthInner. Everything but the credential gate is fixed at construction;
// the gate is guarded by one mutex, and callers that find a renewal in flight
// wait on a condition variable that wake_waiters notifies.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cloud/browser_opener.h"
#include "cloud/cloud_auth_error.h"
#include "cloud/secret_store.h"
#include "cloud/token_endpoint.h"
#include "cloud/token_response.h"
#include "cloud/token_source.h"
#include "models/cloud_session.h"

namespace quenmarrow::cloud {

inline constexpr std::string_view kClientId = "quenmarrow-desktop";

struct CloudConfig {
    std::string api_origin;
    std::string web_origin;
    std::string client_id;
    TokenSource token_source;
};

// Both origins must pass configured_http_origin (the web origin is checked
// only when the API origin passed); otherwise there is no configuration.
std::optional<CloudConfig> make_cloud_config(std::string_view api_origin, std::string_view web_origin);

using WallClock = std::function<std::chrono::system_clock::time_point()>;

struct CredentialGate {
    std::optional<std::string> cached_token;
    std::chrono::system_clock::time_point cached_expiry{};
    std::uint64_t generation = 0;
    bool refreshing = false;
    // Raised by wake_waiters; a waiting caller resumes once it changes.
    std::uint64_t wakes = 0;
};

struct CloudAuthParts {
    std::optional<CloudConfig> config;
    std::shared_ptr<SecretStore> store;
    std::shared_ptr<BrowserOpener> browser;
    std::shared_ptr<TokenEndpoint> token_endpoint;
    std::chrono::milliseconds loopback_wait{120'000};
    std::chrono::milliseconds http_timeout{10'000};
    bool supported = true;
    WallClock clock = [] { return std::chrono::system_clock::now(); };
};

struct CloudAuthInner {
    bool supported = true;
    std::optional<CloudConfig> config;
    std::chrono::milliseconds loopback_wait;
    std::chrono::milliseconds http_timeout;
    std::shared_ptr<SecretStore> store;
    std::shared_ptr<BrowserOpener> browser;
    std::shared_ptr<TokenEndpoint> token_endpoint;
    WallClock clock;

    std::mutex gate_lock;
    std::condition_variable gate_woken;
    CredentialGate gate;
};

using models::CloudAccessToken;
using models::CloudSession;

class CloudAuth {
public:
    // Built-in origins (test builds: the test overrides), the keychain, the
    // system browser, the HTTP token client, the system clock.
    static CloudAuth from_build_environment();
    explicit CloudAuth(CloudAuthParts parts);

    bool supported() const { return inner_->supported; }
    const std::optional<CloudConfig>& config() const { return inner_->config; }
    std::chrono::milliseconds loopback_wait() const { return inner_->loopback_wait; }
    std::chrono::milliseconds http_timeout() const { return inner_->http_timeout; }

    std::uint64_t generation() const;
    bool has_session() const;
    AuthResult<CloudAccessToken> access_token() const;
    AuthResult<void> flush_pending_revocation() const;
    AuthResult<CloudSession> sign_in() const;
    AuthResult<CloudSession> sign_out() const;
    AuthResult<CloudSession> session() const;

    // The browser sign-in, whole; blocking, on a worker only.
    AuthResult<IssuedTokens> exchange_loopback() const;
    // The authorization-code grant; blocking.
    AuthResult<IssuedTokens> exchange(const CloudConfig& config, std::string_view code,
                                      std::string_view redirect_uri, std::string_view verifier) const;
    // A form POST through the token endpoint with the service's timeout.
    AuthResult<std::string> post_form(std::string_view url, std::string_view body) const;

private:
    AuthResult<IssuedTokens> refresh_tokens(const CloudConfig& config,
                                            const std::string& refresh_token) const;
    AuthResult<CloudAccessToken> finish_refresh(std::uint64_t generation,
                                                AuthResult<IssuedTokens> renewed) const;
    AuthResult<void> commit_tokens(const IssuedTokens& tokens) const;

    std::shared_ptr<CloudAuthInner> inner_;
};

// Called with the gate locked.
std::optional<CloudAccessToken> fresh_cached(const CredentialGate& gate,
                                             std::chrono::system_clock::time_point now);
CloudAccessToken remember(CredentialGate& gate, const IssuedTokens& tokens);
void wake_waiters(CredentialGate& gate, std::condition_variable& woken);

// "YYYY-MM-DDTHH:MM:SSZ", fractions of a second dropped.
std::string expiry_text(std::chrono::system_clock::time_point time);

}  // namespace quenmarrow::cloud
