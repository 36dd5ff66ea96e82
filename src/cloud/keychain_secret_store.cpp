// The six store operations, each one keychain call with its account.
#include "cloud/keychain_secret_store.h"

#include "platform/keychain/keychain.h"

namespace quenmarrow::cloud {

namespace keychain = platform::keychain;

// A failed keychain call becomes Rejected and its cause is dropped. A call that succeeds may still
// hold no value, so a caller must look inside the optional before it concludes that a token is
// stored.
AuthResult<std::optional<std::string>> read_keychain_account(std::string_view account) {
    auto read = keychain::read_item(kKeychainService, account);
    if (!read) return auth_fail(CloudAuthError::Rejected);
    return std::move(*read);
}

AuthResult<void> write_keychain_account(std::string_view account, std::string_view text) {
    if (!keychain::write_item(kKeychainService, account, text)) return auth_fail(CloudAuthError::Rejected);
    return {};
}

AuthResult<void> delete_keychain_account(std::string_view account) {
    if (!keychain::delete_item(kKeychainService, account)) return auth_fail(CloudAuthError::Rejected);
    return {};
}

// The store's methods add nothing but the account name; error handling stays in the three
// functions above, which therefore treat both secrets alike.
AuthResult<std::optional<std::string>> KeychainSecretStore::get_refresh_token() {
    return read_keychain_account(kRefreshTokenAccount);
}
AuthResult<void> KeychainSecretStore::set_refresh_token(std::string_view token) {
    return write_keychain_account(kRefreshTokenAccount, token);
}
AuthResult<void> KeychainSecretStore::clear() { return delete_keychain_account(kRefreshTokenAccount); }
// The pending revocation lives under its own account, so setting or clearing it leaves the refresh
// token in place, and clear() likewise leaves the pending revocation.
AuthResult<std::optional<std::string>> KeychainSecretStore::get_pending_revocation() {
    return read_keychain_account(kPendingRevocationAccount);
}
AuthResult<void> KeychainSecretStore::set_pending_revocation(std::string_view token) {
    return write_keychain_account(kPendingRevocationAccount, token);
}
AuthResult<void> KeychainSecretStore::clear_pending_revocation() {
    return delete_keychain_account(kPendingRevocationAccount);
}

}  // namespace quenmarrow::cloud
