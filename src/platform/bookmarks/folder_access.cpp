// Activation of folder authorizations: all or nothing. New accesses are kept
// apart until every authorization of the list succeeded; only then do they
// replace the held ones, so a failure releases just what this call started.
#include "platform/bookmarks/folder_access.h"

#include <cstdlib>

#include <fmt/format.h>

#include "common/path_compare.h"
#include "platform/bookmarks/record_bookmarks.h"

namespace quenmarrow::platform::bookmarks {

namespace {

// Order counts: the same authorizations in another sequence are a different list and are activated
// anew.
bool same_list(const std::vector<FolderAuthorization>& a, const std::vector<FolderAuthorization>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].key != b[i].key || a[i].bookmark != b[i].bookmark ||
            !common::same_path(a[i].path.native(), b[i].path.native()))
            return false;
    }
    return true;
}

}  // namespace

FolderAccessManager::FolderAccessManager(bool sandboxed, std::shared_ptr<BookmarkProvider> provider)
    : sandboxed_(sandboxed), provider_(std::move(provider)) {}

bool FolderAccessManager::sandbox_from_environment() { return std::getenv("APP_SANDBOX_CONTAINER_ID") != nullptr; }

FolderAccessManager FolderAccessManager::from_environment() {
    return FolderAccessManager(sandbox_from_environment(), std::make_shared<RecordBookmarkProvider>());
}

// An empty optional is a success that means there is no bookmark to store, as opposed to an error.
// No lock is taken because the held accesses are not touched.
Result<std::optional<std::string>> FolderAccessManager::bookmark_selection(const std::filesystem::path& path) const {
    if (!sandboxed_) return std::optional<std::string>();
    auto data = provider_->create_read_write_directory_bookmark(path);
    if (!data)
        return fail(fmt::format("Could not authorize the selected folder: {}", bookmark_error_message(data.error())));
    // The limit applies to the raw bytes, not the longer text, and activate applies the same limit
    // after decoding. A bookmark accepted here therefore passes the size check there.
    if (data->size() > kMaxBookmarkBytes) return fail("The security-scoped folder authorization is too large");
    return std::optional<std::string>(encode_bookmark_text(*data));
}

Result<std::map<std::string, std::string>> FolderAccessManager::activate(const std::vector<FolderAuthorization>& list) {
    std::map<std::string, std::string> refreshed;
    if (!sandboxed_) return refreshed;
    // Held for the whole call, so concurrent activations run one after the other and the
    // comparison and the final swap see the same state.
    std::lock_guard lock(mutex_);
    // An unchanged list restarts nothing and reports no refreshed texts. An empty list after a
    // non-empty one does differ, and releases everything held.
    if (same_list(list, active_.authorizations)) return refreshed;

    // Destroyed on every early return, which stops each access this call started.
    std::vector<std::unique_ptr<SecurityScopedAccess>> started;
    for (const auto& authorization : list) {
        auto data = decode_bookmark_text(authorization.bookmark);
        if (!data) return fail("A stored security-scoped folder authorization is invalid");
        if (data->empty() || data->size() > kMaxBookmarkBytes)
            return fail("A stored security-scoped folder authorization has an invalid size");
        auto resolved = provider_->resolve_security_scoped_bookmark(*data);
        if (!resolved)
            return fail(fmt::format("Could not restore security-scoped access to an authorized folder: {}",
                                    bookmark_error_message(resolved.error())));
        // Access starts before the paths are examined, because canonical has to reach both folders
        // on disk and a sandbox may refuse that until then.
        auto access = provider_->start_accessing(*resolved);
        if (!access)
            return fail(fmt::format("Security-scoped access to an authorized folder was denied: {}",
                                    bookmark_error_message(access.error())));
        started.push_back(std::move(*access));
        std::error_code error;
        auto configured = std::filesystem::canonical(authorization.path, error);
        if (error) return fail("An authorized folder is unavailable; choose it again in Settings");
        auto actual = std::filesystem::canonical(resolved->path, error);
        if (error) return fail("A resolved security-scoped folder authorization is unavailable");
        // Both sides are canonical, so a configured symlink to "/srv/data" matches a bookmark that
        // resolves to "/srv/data" itself.
        if (!common::same_path(configured.native(), actual.native()))
            return fail("A folder authorization no longer matches its configured path; choose it again");
        // A stale bookmark without fresh data is still activated, but gets no entry in the result.
        // On a later failure the texts gathered so far are dropped with the map.
        if (resolved->stale && resolved->fresh) {
            if (resolved->fresh->size() > kMaxBookmarkBytes)
                return fail("The refreshed security-scoped folder authorization is too large");
            refreshed[authorization.key] = encode_bookmark_text(*resolved->fresh);
        }
    }
    // Stop the old accesses in order before the new ones take their place.
    for (auto& access : active_.accesses) access.reset();
    active_.accesses = std::move(started);
    // Keeps the list as it was passed, with the old texts. A caller that stores a refreshed text
    // and activates again therefore has a different list, and the accesses are started anew.
    active_.authorizations = list;
    return refreshed;
}

}  // namespace quenmarrow::platform::bookmarks
