// Entry identities (device and inode, taken without following links), their token
// text "dev:ino", the created-entry triple, and the one identity-changed message
// with which the layer reports an entry that is no longer the expected one.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/core_error.h"

namespace quenmarrow::fsops {

struct PathIdentity {
    // Linux's st_dev is already unsigned 64-bit, so no sign widening applies.
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    bool operator==(const PathIdentity&) const = default;
};

PathIdentity identity_of(const struct stat& st);
std::string path_identity_token_of(const PathIdentity& identity);

// What a copy created: the triple by which it is later checked and removed.
struct CreatedEntry {
    std::string relative_path;
    PathIdentity identity;
    bool is_dir = false;
    bool operator==(const CreatedEntry&) const = default;
};

inline constexpr std::string_view kIdentityChangedMessage =
    "A folder changed while it was being removed; what remains was left in place.";

// The message alone, or followed by a newline and the display text of `path`.
CoreError identity_changed();
CoreError identity_changed_at(std::string_view path);
inline CoreError identity_changed_at(const std::string& path) { return identity_changed_at(std::string_view(path)); }
inline CoreError identity_changed_at(const char* path) { return identity_changed_at(std::string_view(path)); }
inline CoreError identity_changed_at(const std::filesystem::path& path) {
    return identity_changed_at(std::string_view(path.native()));
}

bool is_identity_changed(std::string_view text);
std::optional<std::string> identity_changed_path(std::string_view text);

}  // namespace quenmarrow::fsops
