// KeychainSecretStore: the two sign-in secrets as keychain items of the service
// "com.quenmarrow.desktop". Stateless; every call reaches the keychain, and
// every failure but a missing item is Rejected.
#pragma once

#include "cloud/secret_store.h"

namespace quenmarrow::cloud {

inline constexpr std::string_view kKeychainService = "com.quenmarrow.desktop";
inline constexpr std::string_view kRefreshTokenAccount = "cloud-refresh-token";
inline constexpr std::string_view kPendingRevocationAccount = "cloud-pending-revocation";

AuthResult<std::optional<std::string>> read_keychain_account(std::string_view account);
AuthResult<void> write_keychain_account(std::string_view account, std::string_view text);
AuthResult<void> delete_keychain_account(std::string_view account);

class KeychainSecretStore final : public SecretStore {
public:
    AuthResult<std::optional<std::string>> get_refresh_token() override;
    AuthResult<void> set_refresh_token(std::string_view token) override;
    AuthResult<void> clear() override;
    AuthResult<std::optional<std::string>> get_pending_revocation() override;
    AuthResult<void> set_pending_revocation(std::string_view token) override;
    AuthResult<void> clear_pending_revocation() override;
};

}  // namespace quenmarrow::cloud
