// Generic-password items on the Secret Service (libsecret, synchronous calls),
// found by the attributes "service" and "account" alone whatever schema name
// stored them. Items live in the default collection under one fixed label.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quenmarrow::platform::keychain {

// Any failure other than a missing item: no service, no bus, a locked or
// missing collection, data that is not UTF-8 text.
struct KeychainFailure {};

template <class T>
using KeychainResult = std::expected<T, KeychainFailure>;

KeychainResult<std::optional<std::string>> read_item(std::string_view service, std::string_view account);
KeychainResult<void> write_item(std::string_view service, std::string_view account, std::string_view secret);
// Success also when no such item existed.
KeychainResult<void> delete_item(std::string_view service, std::string_view account);

}  // namespace quenmarrow::platform::keychain
