// Identities of entries by path and by name in a folder, always taken without
// following a link, and the identity guard that pins an entry with a descriptor.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/core_error.h"
#include "fsops/identity.h"
#include "platform/sys/unique_fd.h"

namespace quenmarrow::fsops {

// None when the entry does not exist; other failures are the system error.
Result<std::optional<PathIdentity>> path_identity(const std::filesystem::path& path);
Result<std::optional<std::string>> identity_token(const std::filesystem::path& path);

struct IdentityGuard {
    PathIdentity identity;
    platform::sys::UniqueFd fd;  // pins the entry (a link is opened itself, O_PATH)
};
Result<std::optional<IdentityGuard>> path_identity_guard(const std::filesystem::path& path);

// True only for a folder that is not a link; false on any failure.
bool is_real_directory(const std::filesystem::path& path);
// True only for a regular file (not a link) at `name` with exactly `identity`.
bool is_regular_file_at(int dir_fd, std::string_view name, const PathIdentity& identity);

}  // namespace quenmarrow::fsops
