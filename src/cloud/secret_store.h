// SecretStore: the two secrets of the sign-in, the current refresh token and a
// signed-out one waiting to be revoked. Shared by every thread; an
// implementation keeps no per-call state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cloud/cloud_auth_error.h"

namespace quenmarrow::cloud {

class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual AuthResult<std::optional<std::string>> get_refresh_token() = 0;
    virtual AuthResult<void> set_refresh_token(std::string_view token) = 0;
    virtual AuthResult<void> clear() = 0;
    virtual AuthResult<std::optional<std::string>> get_pending_revocation() = 0;
    virtual AuthResult<void> set_pending_revocation(std::string_view token) = 0;
    virtual AuthResult<void> clear_pending_revocation() = 0;
};

}  // namespace quenmarrow::cloud
