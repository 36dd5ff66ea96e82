// The bookmark library behind folder authorization: makes, resolves, starts and
// stops bookmarks of directories. Implementations keep no state of their own
// beyond what a resolved bookmark or a held access carries.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include <expected>

#include "platform/bookmarks/bookmark_text.h"

namespace quenmarrow::platform::bookmarks {

enum class BookmarkError {
    not_a_file_url = 0,
    not_a_directory = 1,
    create_failed = 2,
    resolve_failed = 3,
    no_filesystem_path = 4,
    access_denied = 5,
};

std::string_view bookmark_error_message(BookmarkError error);

template <class T>
using BookmarkResult = std::expected<T, BookmarkError>;

// A held access; destroying it stops the access.
class SecurityScopedAccess {
public:
    virtual ~SecurityScopedAccess() = default;
};

struct ResolvedBookmark {
    std::filesystem::path path;
    bool stale = false;
    std::optional<BookmarkData> fresh;  // made for a stale bookmark
};

class BookmarkProvider {
public:
    virtual ~BookmarkProvider() = default;
    virtual BookmarkResult<BookmarkData> create_read_write_directory_bookmark(const std::filesystem::path& path) = 0;
    virtual BookmarkResult<ResolvedBookmark> resolve_security_scoped_bookmark(const BookmarkData& data) = 0;
    virtual BookmarkResult<std::unique_ptr<SecurityScopedAccess>> start_accessing(const ResolvedBookmark& bookmark) = 0;
};

}  // namespace quenmarrow::platform::bookmarks
