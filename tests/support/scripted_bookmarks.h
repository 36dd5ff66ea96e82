// A scriptable bookmark provider for folder-authorization tests. Bookmark data
// is "path" or "path|stale" (a stale bookmark comes back refreshed as "path");
// "!" anywhere makes resolving fail. It counts resolves and keeps the paths
// whose access is held. Header-only: tests that use it link the platform layer.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/bookmarks/bookmark_provider.h"
#include "platform/bookmarks/bookmark_text.h"

namespace quenmarrow::testing {

class ScriptedProvider final : public platform::bookmarks::BookmarkProvider {
public:
    using BookmarkData = platform::bookmarks::BookmarkData;
    template <class T>
    using BookmarkResult = platform::bookmarks::BookmarkResult<T>;
    using BookmarkError = platform::bookmarks::BookmarkError;

    std::multiset<std::string> held;  // paths with a started, not yet stopped access
    int resolves = 0;

    class Access final : public platform::bookmarks::SecurityScopedAccess {
    public:
        Access(ScriptedProvider& owner, std::string path) : owner_(owner), path_(std::move(path)) {
            owner_.held.insert(path_);
        }
        ~Access() override { owner_.held.erase(owner_.held.find(path_)); }

    private:
        ScriptedProvider& owner_;
        std::string path_;
    };

    BookmarkResult<BookmarkData> create_read_write_directory_bookmark(
        const std::filesystem::path& path) override {
        if (!std::filesystem::is_directory(path)) return std::unexpected(BookmarkError::not_a_directory);
        return BookmarkData(path.native().begin(), path.native().end());
    }
    BookmarkResult<platform::bookmarks::ResolvedBookmark> resolve_security_scoped_bookmark(
        const BookmarkData& data) override {
        ++resolves;
        std::string text(data.begin(), data.end());
        if (text.find('!') != std::string::npos) return std::unexpected(BookmarkError::resolve_failed);
        platform::bookmarks::ResolvedBookmark resolved;
        if (text.ends_with("|stale")) {
            text.resize(text.size() - 6);
            resolved.stale = true;
            resolved.fresh = BookmarkData(text.begin(), text.end());
        }
        resolved.path = text;
        return resolved;
    }
    BookmarkResult<std::unique_ptr<platform::bookmarks::SecurityScopedAccess>> start_accessing(
        const platform::bookmarks::ResolvedBookmark& bookmark) override {
        return std::make_unique<Access>(*this, bookmark.path.native());
    }
};

// The stored text of scripted bookmark data.
inline std::string scripted_bookmark_text(const std::string& data) {
    return platform::bookmarks::encode_bookmark_text(
        platform::bookmarks::BookmarkData(data.begin(), data.end()));
}

}  // namespace quenmarrow::testing
