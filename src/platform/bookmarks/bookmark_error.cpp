// Fixed messages of the bookmark library's failures.
#include "platform/bookmarks/bookmark_provider.h"

namespace quenmarrow::platform::bookmarks {

std::string_view bookmark_error_message(BookmarkError error) {
    switch (error) {
        case BookmarkError::not_a_file_url: return "the path cannot be represented as a file URL";
        case BookmarkError::not_a_directory: return "the path is not a directory";
        case BookmarkError::create_failed: return "macOS could not create the bookmark";
        case BookmarkError::resolve_failed: return "macOS could not resolve the bookmark";
        case BookmarkError::no_filesystem_path: return "the resolved URL has no filesystem path";
        case BookmarkError::access_denied: return "macOS denied security-scoped access";
    }
    return "macOS could not resolve the bookmark";
}

}  // namespace quenmarrow::platform::bookmarks
