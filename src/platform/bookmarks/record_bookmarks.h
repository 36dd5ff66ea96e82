// The Linux bookmark provider: a bookmark is our own small record of a folder's
// canonical path and its device and inode. A record is stale when the path now
// holds another directory; there is no sandbox to enter, so an access is a no-op.
#pragma once

#include "platform/bookmarks/bookmark_provider.h"

namespace quenmarrow::platform::bookmarks {

class RecordBookmarkProvider final : public BookmarkProvider {
public:
    BookmarkResult<BookmarkData> create_read_write_directory_bookmark(const std::filesystem::path& path) override;
    BookmarkResult<ResolvedBookmark> resolve_security_scoped_bookmark(const BookmarkData& data) override;
    BookmarkResult<std::unique_ptr<SecurityScopedAccess>> start_accessing(const ResolvedBookmark& bookmark) override;
};

}  // namespace quenmarrow::platform::bookmarks
