// The credential gate: cached access token, single-flight renewal, sign-in,
// sign-out, session checks and the best-effort revocation flush. The gate's
// mutex is never held across a network request; keychain calls are made under
// it where the order of changes matters. A renewal started under an older
// generation never installs its tokens.
#include <ctime>

#include "cloud/blocking_job.h"
#include "cloud/cloud_auth.h"
#include "cloud/form_encoding.h"

namespace quenmarrow::cloud {

using Clock = std::chrono::system_clock;

// Hands out short-lived access tokens and moves the gate between signed in and signed out. Callers
// of access_token() share the cached token while it is fresh; otherwise one of them renews it and
// the rest wait on gate_woken until the wake counter moves. Sign-in, sign-out and a rejected
// session each raise the generation, which is how a renewal finds out that it was overtaken.
// Revocation of an old refresh token goes through a pending entry in the store, which later calls
// try again to flush.
std::string expiry_text(Clock::time_point time) {
    // Flooring drops the fraction, so the text never names a later moment than the real expiry:
    // 12:00:00.9 becomes 12:00:00Z.
    std::time_t seconds = Clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// Needs the gate lock held by the caller. A token counts as fresh only while more than 30 seconds
// remain: with an expiry of 12:00:30 it is served at 11:59:59 but no longer at 12:00:00.
std::optional<CloudAccessToken> fresh_cached(const CredentialGate& gate, Clock::time_point now) {
    if (!gate.cached_token) return std::nullopt;
    constexpr auto margin = std::chrono::seconds(30);
    // Without this check, adding the margin to a time near the end of the clock's range would
    // overflow.
    if (now > Clock::time_point::max() - margin) return std::nullopt;
    if (!(now + margin < gate.cached_expiry)) return std::nullopt;
    return CloudAccessToken{*gate.cached_token, expiry_text(gate.cached_expiry)};
}

// Call it under the gate lock. Both callers here save the refresh token to the store first, so a
// failed save leaves the cache as it was.
CloudAccessToken remember(CredentialGate& gate, const IssuedTokens& tokens) {
    gate.cached_token = tokens.access_token;
    gate.cached_expiry = tokens.expiry;
    return {tokens.access_token, expiry_text(tokens.expiry)};
}

// The counter changes under the gate lock, so a waiter can tell a real wake from a spurious one.
void wake_waiters(CredentialGate& gate, std::condition_variable& woken) {
    ++gate.wakes;
    woken.notify_all();
}

std::uint64_t CloudAuth::generation() const {
    std::lock_guard lock(inner_->gate_lock);
    return inner_->gate.generation;
}

bool CloudAuth::has_session() const {
    if (!inner_->supported || !inner_->config) return false;
    {
        std::lock_guard lock(inner_->gate_lock);
        // Expiry is not looked at: a stale cached token still means a session, since it may be
        // renewable.
        if (inner_->gate.cached_token) return true;
    }
    auto stored = inner_->store->get_refresh_token();
    // A failed store read is reported as no session, not as an error.
    return stored && stored->has_value();
}

AuthResult<IssuedTokens> CloudAuth::refresh_tokens(const CloudConfig& config,
                                                   const std::string& refresh_token) const {
    std::string body = form_pairs(
        {{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}, {"client_id", config.client_id}});
    auto reply = post_form(config.token_source.refresh_token_url, body);
    if (!reply) return std::unexpected(reply.error());
    return parse_token_response(*reply, inner_->clock());
}

// Ends the renewal that access_token() started. The order of the branches is the order of
// precedence: an overtaken generation, then a fresh token cached meanwhile, then the renewal's own
// error, then a failed save.
AuthResult<CloudAccessToken> CloudAuth::finish_refresh(std::uint64_t generation,
                                                       AuthResult<IssuedTokens> renewed) const {
    std::lock_guard lock(inner_->gate_lock);
    auto& gate = inner_->gate;
    // Cleared before any branch, so a failed renewal also lets the next caller start one.
    gate.refreshing = false;
    AuthResult<CloudAccessToken> result = auth_fail(CloudAuthError::Required);
    // If the renewal began at generation 5 and a sign-out made it 6, its tokens are dropped here;
    // installing them would undo the sign-out.
    if (gate.generation != generation) {
        result = auth_fail(CloudAuthError::Required);
    } else if (auto cached = fresh_cached(gate, inner_->clock())) {
        result = std::move(*cached);
    } else if (!renewed) {
        result = std::unexpected(renewed.error());
    } else if (auto stored = inner_->store->set_refresh_token(renewed->refresh_token); !stored) {
        result = std::unexpected(stored.error());
    } else {
        result = remember(gate, *renewed);
    }
    wake_waiters(gate, inner_->gate_woken);
    return result;
}

AuthResult<CloudAccessToken> CloudAuth::access_token() const {
    if (!inner_->supported) return auth_fail(CloudAuthError::NotConfigured);
    // Runs before the lock is taken because it makes a network request. Its failure must not stop
    // the caller from getting a token.
    static_cast<void>(flush_pending_revocation());
    std::unique_lock lock(inner_->gate_lock);
    auto& gate = inner_->gate;
    for (;;) {
        if (auto cached = fresh_cached(gate, inner_->clock())) return std::move(*cached);
        if (!gate.refreshing) {
            // Read under the same lock as the refresh token below, so the number belongs to that
            // token.
            std::uint64_t generation = gate.generation;
            if (!inner_->config) return auth_fail(CloudAuthError::NotConfigured);
            CloudConfig config = *inner_->config;
            auto stored = inner_->store->get_refresh_token();
            if (!stored) return std::unexpected(stored.error());
            if (!stored->has_value()) return auth_fail(CloudAuthError::Required);
            // Set only after every early return above; a flag left set by one of them would keep
            // later callers waiting for a renewal that never began.
            gate.refreshing = true;
            lock.unlock();
            auto renewed = run_blocking_job([&] { return refresh_tokens(config, **stored); });
            return finish_refresh(generation, std::move(renewed));
        }
        // Taken while the lock is held, so no wake can slip in between. After waking, the loop
        // starts over: it may find a fresh token, or start a renewal itself if the last one
        // failed.
        std::uint64_t seen = gate.wakes;
        inner_->gate_woken.wait(lock, [&] { return gate.wakes != seen; });
    }
}

AuthResult<void> CloudAuth::flush_pending_revocation() const {
    if (!inner_->config) return {};
    const CloudConfig& config = *inner_->config;
    auto pending = inner_->store->get_pending_revocation();
    if (!pending) return std::unexpected(pending.error());
    if (!pending->has_value()) return {};
    std::string token = **pending;
    auto revoked = post_form(config.token_source.revoke_url,
                             form_pairs({{"refresh_token", token}, {"client_id", config.client_id}}));
    if (!revoked) return std::unexpected(revoked.error());
    // A sign-out may have recorded another token during the request. If A was revoked and the
    // entry now holds B, it stays for a later flush.
    auto again = inner_->store->get_pending_revocation();
    if (!again) return std::unexpected(again.error());
    if (again->has_value() && **again == token) return inner_->store->clear_pending_revocation();
    return {};
}

AuthResult<void> CloudAuth::commit_tokens(const IssuedTokens& tokens) const {
    std::lock_guard lock(inner_->gate_lock);
    auto& gate = inner_->gate;
    // Makes a renewal still in flight lose in finish_refresh(), so it cannot overwrite the new
    // sign-in's tokens.
    ++gate.generation;
    auto stored = inner_->store->set_refresh_token(tokens.refresh_token);
    if (!stored) return std::unexpected(stored.error());
    remember(gate, tokens);
    wake_waiters(gate, inner_->gate_woken);
    return {};
}

AuthResult<CloudSession> CloudAuth::sign_in() const {
    if (!inner_->supported) return CloudSession::unsupported_platform();
    static_cast<void>(flush_pending_revocation());
    CloudAuth self = *this;
    auto tokens = run_blocking_job([&] { return self.exchange_loopback(); });
    if (!tokens) return std::unexpected(tokens.error());
    auto committed = commit_tokens(*tokens);
    if (!committed) return std::unexpected(committed.error());
    return CloudSession::signed_in_now();
}

AuthResult<CloudSession> CloudAuth::sign_out() const {
    if (!inner_->supported) return CloudSession::unsupported_platform();
    {
        std::lock_guard lock(inner_->gate_lock);
        auto& gate = inner_->gate;
        ++gate.generation;
        gate.cached_token.reset();
        auto stored = inner_->store->get_refresh_token();
        if (!stored) return std::unexpected(stored.error());
        if (stored->has_value()) {
            // Recorded before the store is cleared: if this fails, sign-out stops while the
            // refresh token is still stored.
            auto pending = inner_->store->set_pending_revocation(**stored);
            if (!pending) return std::unexpected(pending.error());
        }
        auto cleared = inner_->store->clear();
        if (!cleared) return std::unexpected(cleared.error());
        wake_waiters(gate, inner_->gate_woken);
    }
    // Outside the block above, so the lock is released before the request.
    static_cast<void>(flush_pending_revocation());
    return CloudSession::signed_out();
}

AuthResult<CloudSession> CloudAuth::session() const {
    if (!inner_->supported) return CloudSession::unsupported_platform();
    static_cast<void>(flush_pending_revocation());
    // Must be read before access_token(), or a sign-in or sign-out during that call would go
    // unnoticed below.
    std::uint64_t before = generation();
    auto token = access_token();
    if (token) return CloudSession::signed_in_now();
    // Only these two errors mean the session is over. Others, such as a failed keychain read, go
    // back to the caller and leave the stored session alone.
    if (token.error() != CloudAuthError::Rejected && token.error() != CloudAuthError::Required)
        return std::unexpected(token.error());
    std::lock_guard lock(inner_->gate_lock);
    auto& gate = inner_->gate;
    // A sign-in or sign-out won meanwhile: its outcome stands.
    if (gate.generation != before)
        return gate.cached_token ? CloudSession::signed_in_now() : CloudSession::signed_out();
    ++gate.generation;
    gate.cached_token.reset();
    auto cleared = inner_->store->clear();
    if (!cleared) return std::unexpected(cleared.error());
    wake_waiters(gate, inner_->gate_woken);
    return CloudSession::signed_out();
}

}  // namespace quenmarrow::cloud
