// libsecret's password calls. Reading goes through the binary lookup and checks
// UTF-8 here: the text lookup hands stored non-UTF-8 bytes back unchecked.
#include "platform/keychain/keychain.h"

#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "common/utf8.h"

namespace quenmarrow::platform::keychain {

namespace {

constexpr const char* kLabel = "Quenmarrow sign-in";

// Built once, on the first call, and shared from then on; C++ makes that first initialisation safe
// between threads. Attribute slots left zeroed by the braces have a null name, which ends the list
// for libsecret.
const SecretSchema* item_schema() {
    static const SecretSchema schema = [] {
        SecretSchema made{};
        made.name = "com.quenmarrow.desktop.Credential";
        made.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        made.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        made.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return made;
    }();
    return &schema;
}

// Starts null, as GLib requires of an error location, and frees whatever a call put there on every
// return path. Clearing a null error does nothing.
struct ErrorSlot {
    GError* error = nullptr;
    ~ErrorSlot() { g_clear_error(&error); }
};

struct ValueDeleter {
    void operator()(SecretValue* value) const noexcept { secret_value_unref(value); }
};

}  // namespace

KeychainResult<std::optional<std::string>> read_item(std::string_view service, std::string_view account) {
    // The views need not end in a NUL, but libsecret's variadic attribute list takes C strings and
    // ends at the final nullptr.
    std::string service_text(service), account_text(account);
    ErrorSlot slot;
    std::unique_ptr<SecretValue, ValueDeleter> value(
        secret_password_lookup_binary_sync(item_schema(), nullptr, &slot.error, "service",
                                           service_text.c_str(), "account", account_text.c_str(), nullptr));
    // The error is tested first because a null value comes back both on failure and when nothing
    // matches; only without an error does it mean a missing item.
    if (slot.error) return std::unexpected(KeychainFailure{});
    if (!value) return std::optional<std::string>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // Copied with its length, so embedded NULs survive, and because the bytes belong to the value
    // released on return.
    std::string secret(bytes ? bytes : "", bytes ? length : 0);
    if (!common::is_valid_utf8(secret)) return std::unexpected(KeychainFailure{});
    return std::optional<std::string>(std::move(secret));
}

KeychainResult<void> write_item(std::string_view service, std::string_view account, std::string_view secret) {
    std::string service_text(service), account_text(account);
    // Stored as bytes with their length, so nothing is cut at a NUL.
    std::unique_ptr<SecretValue, ValueDeleter> value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    ErrorSlot slot;
    // An item in the collection with the same two attributes is updated, not duplicated.
    gboolean stored = secret_password_store_binary_sync(
        item_schema(), SECRET_COLLECTION_DEFAULT, kLabel, value.get(), nullptr, &slot.error, "service",
        service_text.c_str(), "account", account_text.c_str(), nullptr);
    if (slot.error || !stored) return std::unexpected(KeychainFailure{});
    return {};
}

KeychainResult<void> delete_item(std::string_view service, std::string_view account) {
    std::string service_text(service), account_text(account);
    ErrorSlot slot;
    // The returned flag is false for a failure and for no match alike, so only the error slot
    // decides.
    secret_password_clear_sync(item_schema(), nullptr, &slot.error, "service", service_text.c_str(),
                               "account", account_text.c_str(), nullptr);
    if (slot.error) return std::unexpected(KeychainFailure{});
    return {};
}

}  // namespace quenmarrow::platform::keychain
