// Bookmark records as compact JSON {"v":1,"path":..,"dev":..,"ino":..}.
#include "platform/bookmarks/record_bookmarks.h"

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "common/utf8.h"

namespace quenmarrow::platform::bookmarks {

namespace {

struct Identity {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
};

// stat follows symlinks, so a link to a directory yields the identity of its target, in line with
// the canonical path that gets recorded.
std::optional<Identity> directory_identity(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    return Identity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// The path must be valid UTF-8, since dump throws on anything else. The unsigned 64-bit members
// are written as the unsigned numbers that resolving requires.
BookmarkData make_record(const std::string& path, Identity identity) {
    nlohmann::json record = {{"v", 1}, {"path", path}, {"dev", identity.dev}, {"ino", identity.ino}};
    std::string text = record.dump();
    return BookmarkData(text.begin(), text.end());
}

class NoAccess final : public SecurityScopedAccess {};

}  // namespace

BookmarkResult<BookmarkData> RecordBookmarkProvider::create_read_write_directory_bookmark(
    const std::filesystem::path& path) {
    const std::string& text = path.native();
    // An embedded NUL would end the C string early, and stat would examine a shorter path than the
    // one given.
    if (text.empty() || text.find('\0') != std::string::npos) return std::unexpected(BookmarkError::not_a_file_url);
    auto identity = directory_identity(text);
    if (!identity) return std::unexpected(BookmarkError::not_a_directory);
    std::error_code error;
    auto canonical = std::filesystem::canonical(path, error);
    if (error) return std::unexpected(BookmarkError::create_failed);
    // Stored paths are UTF-8 text; a name that is not cannot be recorded faithfully.
    if (!common::is_valid_utf8(canonical.native())) return std::unexpected(BookmarkError::create_failed);
    return make_record(canonical.native(), *identity);
}

BookmarkResult<ResolvedBookmark> RecordBookmarkProvider::resolve_security_scoped_bookmark(const BookmarkData& data) {
    // With exceptions turned off, malformed JSON gives a discarded value, which the is_object test
    // below rejects.
    auto record = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
    // Every member is type-checked before it is read: a stored text is outside input.
    if (!record.is_object() || !record.contains("v") || record["v"] != 1 || !record.contains("path") ||
        !record["path"].is_string() ||
        !record.contains("dev") || !record["dev"].is_number_unsigned() || !record.contains("ino") ||
        !record["ino"].is_number_unsigned())
        return std::unexpected(BookmarkError::resolve_failed);
    std::string path = record["path"].get<std::string>();
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
        return std::unexpected(BookmarkError::no_filesystem_path);
    // A path that is gone or no longer a directory is a failure, not a stale bookmark.
    auto identity = directory_identity(path);
    if (!identity) return std::unexpected(BookmarkError::resolve_failed);
    ResolvedBookmark resolved{path, false, std::nullopt};
    // A record with inode 41 whose path now has inode 57 still resolves, marked stale, with a
    // fresh record holding 57. The recorded path is kept, so a folder that was moved elsewhere is
    // not followed.
    if (identity->dev != record["dev"].get<std::uint64_t>() || identity->ino != record["ino"].get<std::uint64_t>()) {
        resolved.stale = true;
        resolved.fresh = make_record(path, *identity);
    }
    return resolved;
}

BookmarkResult<std::unique_ptr<SecurityScopedAccess>> RecordBookmarkProvider::start_accessing(
    const ResolvedBookmark&) {
    return std::make_unique<NoAccess>();
}

}  // namespace quenmarrow::platform::bookmarks
