// FolderAccessManager: turns a folder the user just chose into a stored
// authorization and stored authorizations back into held accesses, each checked
// against its configured path. Outside the sandbox it records and resolves
// nothing. A failed activation leaves the previously held accesses in place.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "error/core_error.h"
#include "platform/bookmarks/bookmark_provider.h"

namespace quenmarrow::platform::bookmarks {

struct FolderAuthorization {
    std::string key;  // "library", "agent:{id}", "project:{id}"
    std::filesystem::path path;
    std::string bookmark;  // bookmark text

    static FolderAuthorization make(std::string key, std::filesystem::path path, std::string bookmark) {
        return {std::move(key), std::move(path), std::move(bookmark)};
    }
};

inline constexpr size_t kMaxBookmarkBytes = 1'048'576;

class FolderAccessManager {
public:
    FolderAccessManager(bool sandboxed, std::shared_ptr<BookmarkProvider> provider);
    // Sandboxed exactly when APP_SANDBOX_CONTAINER_ID is present (any value).
    static FolderAccessManager from_environment();
    static bool sandbox_from_environment();

    bool sandboxed() const { return sandboxed_; }

    Result<std::optional<std::string>> bookmark_selection(const std::filesystem::path& path) const;
    // key -> refreshed bookmark text, for the authorizations whose bookmark was stale.
    Result<std::map<std::string, std::string>> activate(const std::vector<FolderAuthorization>& list);

private:
    struct ActiveScopes {
        std::vector<FolderAuthorization> authorizations;
        std::vector<std::unique_ptr<SecurityScopedAccess>> accesses;
    };

    bool sandboxed_;
    std::shared_ptr<BookmarkProvider> provider_;
    std::mutex mutex_;
    ActiveScopes active_;
};

}  // namespace quenmarrow::platform::bookmarks
