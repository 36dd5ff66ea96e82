// MemorySecretStore: the two sign-in secrets in memory, with a call log and a
// chosen call (1-based, counted over all six operations) that fails Rejected.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloud/secret_store.h"

namespace quenmarrow::testing {

// The six operations all go through read() or write(), which take the lock, count and log the
// call, and only then touch the slot.
class MemorySecretStore final : public cloud::SecretStore {
public:
    // Open to the test for setting up and checking values; direct access doesn't take the lock, so
    // it belongs where no other thread is using the store.
    std::optional<std::string> refresh_token, pending_revocation;
    // Fails this call (1 is the next call after set) with Rejected.
    void fail_call(int n) {
        std::lock_guard lock(lock_);
        // After 3 calls, fail_call(1) sets 4, the next call. The match is exact, so one call fails
        // and later ones work again; a new choice replaces the old.
        fail_at_ = calls_ + n;
    }
    int calls() {
        std::lock_guard lock(lock_);
        return calls_;
    }
    std::vector<std::string> log() {
        std::lock_guard lock(lock_);
        return log_;
    }

    cloud::AuthResult<std::optional<std::string>> get_refresh_token() override {
        return read("get_refresh_token", refresh_token);
    }
    cloud::AuthResult<void> set_refresh_token(std::string_view token) override {
        return write("set_refresh_token", refresh_token, token);
    }
    // Empties the refresh token only; a pending revocation stays.
    cloud::AuthResult<void> clear() override { return write("clear", refresh_token, std::nullopt); }
    cloud::AuthResult<std::optional<std::string>> get_pending_revocation() override {
        return read("get_pending_revocation", pending_revocation);
    }
    cloud::AuthResult<void> set_pending_revocation(std::string_view token) override {
        return write("set_pending_revocation", pending_revocation, token);
    }
    cloud::AuthResult<void> clear_pending_revocation() override {
        return write("clear_pending_revocation", pending_revocation, std::nullopt);
    }

private:
    // Runs with lock_ already held by read() or write(), and must not lock again. The name is
    // logged first, so a failing call shows in the log too.
    bool count(const char* name) {
        log_.emplace_back(name);
        return ++calls_ == fail_at_;
    }
    cloud::AuthResult<std::optional<std::string>> read(const char* name,
                                                       const std::optional<std::string>& slot) {
        std::lock_guard lock(lock_);
        if (count(name)) return cloud::auth_fail(cloud::CloudAuthError::Rejected);
        return slot;
    }
    cloud::AuthResult<void> write(const char* name, std::optional<std::string>& slot,
                                  std::optional<std::string_view> value) {
        std::lock_guard lock(lock_);
        // A rejected write returns before the assignment, so the slot keeps its old value.
        if (count(name)) return cloud::auth_fail(cloud::CloudAuthError::Rejected);
        slot = value ? std::optional<std::string>(*value) : std::nullopt;
        return {};
    }

    std::mutex lock_;
    int calls_ = 0;
    // Matches no call, since the count is already 1 when first compared.
    int fail_at_ = -1;
    std::vector<std::string> log_;
};

}  // namespace quenmarrow::testing
