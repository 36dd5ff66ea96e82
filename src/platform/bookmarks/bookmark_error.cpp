// Fixed messages of the bookmark library's failures.
#include "platform/bookmarks/bookmark_provider.h"

namespace quenmarrow::platform::bookmarks {

// The switch has no default, so compilers that warn about unhandled enumerators can point at a
// newly added one. The views refer to string literals and stay valid for the whole run.
std::string_view bookmark_error_message(BookmarkError error) {
    switch (error) {
        case BookmarkError::not_a_file_url: return "the path cannot be represented as a file URL";
        case BookmarkError::not_a_directory: return "the path is not a directory";
        case BookmarkError::create_failed: return "the security-scoped bookmark could not be created";
        case BookmarkError::resolve_failed: return "the security-scoped bookmark could not be resolved";
        case BookmarkError::no_filesystem_path: return "the resolved URL has no filesystem path";
        case BookmarkError::access_denied: return "security-scoped access was denied";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "the security-scoped bookmark could not be resolved";
}

}  // namespace quenmarrow::platform::bookmarks
