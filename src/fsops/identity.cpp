// Identity tokens and the identity-changed message, compared byte for byte.
#include "fsops/identity.h"

#include <fmt/format.h>

#include "fsops/path_parts.h"

namespace quenmarrow::fsops {

// Turns stat results into device and inode pairs and tokens (device 2049, inode 77 gives
// "2049:77"), and both builds and parses the identity-changed message. The two parsers must stay
// in step with identity_changed_at: message, one newline, path text.
PathIdentity identity_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::string path_identity_token_of(const PathIdentity& identity) {
    return fmt::format("{}:{}", identity.dev, identity.ino);
}

CoreError identity_changed() { return CoreError(std::string(kIdentityChangedMessage)); }

CoreError identity_changed_at(std::string_view path) {
    return CoreError(fmt::format("{}\n{}", kIdentityChangedMessage, display(path)));
}

// Text that runs on after the message without a newline does not count.
bool is_identity_changed(std::string_view text) {
    if (!text.starts_with(kIdentityChangedMessage)) return false;
    text.remove_prefix(kIdentityChangedMessage.size());
    return text.empty() || text.front() == '\n';
}

// The message alone gives none; followed by "\n/a/b" it gives "/a/b".
std::optional<std::string> identity_changed_path(std::string_view text) {
    if (!text.starts_with(kIdentityChangedMessage)) return std::nullopt;
    text.remove_prefix(kIdentityChangedMessage.size());
    if (text.empty() || text.front() != '\n') return std::nullopt;
    return std::string(text.substr(1));
}

}  // namespace quenmarrow::fsops
