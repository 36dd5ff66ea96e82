// The cache folder is made level by level through the syscall seam, so a test
// can fail any step; the database file opens by its absolute path, never as a
// "file:" URI name, which Debian's SQLite would read as one.
#include "cloud/sync_bridge/catalog_cache.h"

#include <atomic>
#include <cerrno>

#include "cloud/catalog_sqlite_guard/catalog_sqlite_guard.h"
#include "common/sha256.h"
#include "platform/sys/sys.h"

namespace quenmarrow::cloud::sync_bridge {

namespace {

constexpr std::string_view kCacheOpenFailed = "cloud sync cache could not be opened";

// Null selects the real SQLite calls. It is atomic because a pool may be hardened on one thread
// while a test swaps the calls on another.
std::atomic<const catalog_sqlite_guard::SqliteCalls*> guard_calls{nullptr};

// Lets through neither a slash nor a colon, so a checked name stays one path component and cannot
// become a URI.
bool name_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// mkdir of each missing level; an existing level must be a folder.
Result<void> make_folders(const std::filesystem::path& folder) {
    std::filesystem::path level;
    for (const auto& part : folder) {
        level /= part;
        // The root is never made, and a trailing slash yields an empty last part. For
        // /home/a/cache the levels tried are /home, /home/a and /home/a/cache.
        if (part == "/" || part.empty()) continue;
        auto made = platform::sys::mkdirat(AT_FDCWD, level.native(), 0777);
        if (made) continue;
        // EEXIST is the usual answer for upper levels and also covers a folder that another
        // process made a moment earlier. Any other error stops the walk, and the levels made so
        // far stay.
        if (made.error() != EEXIST) return fail(CoreError::from_os(made.error()));
        // Flags of 0 make this follow a symbolic link, so a link to a folder is accepted as a
        // level.
        auto info = platform::sys::fstatat(AT_FDCWD, level.native(), 0);
        if (!info) return fail(CoreError::from_os(info.error()));
        if (!S_ISDIR(info->st_mode)) return fail(CoreError::from_os(ENOTDIR));
    }
    return {};
}

}  // namespace

std::string cache_database_name(std::string_view api_origin, std::string_view subject) {
    std::string input(api_origin);
    // The zero byte marks where the origin ends. Without it "ab" with "c" and "a" with "bc" would
    // hash alike and share one database.
    input += '\0';
    input += subject;
    return std::string(kCatalogPoolPrefix) + common::sha256_hex(input).substr(0, 32) + ".sqlite";
}

std::expected<std::filesystem::path, std::string> cache_file_path(const std::filesystem::path& folder,
                                                                  std::string_view name) {
    const auto invalid = [] { return std::unexpected(std::string("cloud sync cache name is invalid")); };
    constexpr std::string_view kScheme = "sqlite:";
    if (name.size() < kCatalogPoolPrefix.size() || !name.starts_with(kCatalogPoolPrefix) || !name.ends_with(".sqlite"))
        return invalid();
    // Drops only "sqlite:", so "sqlite:catalog-ab.sqlite" gives the file name "catalog-ab.sqlite".
    const std::string_view file = name.substr(kScheme.size());
    for (char c : file)
        if (!name_character(c)) return invalid();
    // Single dots pass the character test because the suffix needs one, so a double dot has to be
    // refused separately.
    if (file.find("..") != file.npos) return invalid();
    return folder / std::string(file);
}

Result<std::shared_ptr<platform::sql::Pool>> open_pool(const std::filesystem::path& file) {
    platform::sql::PoolOptions options;
    options.file = file;
    options.harden = [](sqlite3* db) -> Result<void> {
        // Read each time the callback runs, not when the options are filled in, so a test's calls
        // apply to whatever is hardened after they are set.
        const auto* calls = guard_calls.load();
        if (auto refused = catalog_sqlite_guard::harden(db, calls ? *calls : catalog_sqlite_guard::sqlite_calls()))
            return fail(refused->message());
        return {};
    };
    auto pool = platform::sql::SqlInstances::open_pool(options);
    // The cause, a guard refusal included, is dropped here; callers see just the fixed text.
    if (!pool) return fail(std::string(kCacheOpenFailed));
    return pool;
}

#ifdef QM_TEST_BUILD
// Only the pointer is stored, so the calls must outlive every opening that may load them.
void set_test_guard_calls(const catalog_sqlite_guard::SqliteCalls* calls) { guard_calls.store(calls); }
#endif

void close_pools(platform::sql::SqlInstances& sql, std::optional<std::string_view> keep) {
    sql.close_pools(kCatalogPoolPrefix, keep);
}

Result<std::string> open_catalog_cache(CatalogCache& cache, platform::sql::SqlInstances& sql,
                                       std::string_view api_origin, std::string_view subject,
                                       const std::function<bool()>& still_signed_in) {
    std::string name = cache_database_name(api_origin, subject);
    std::error_code error;
    // A relative cache folder is resolved against the working directory. This and the name check
    // come before the lock, so their failures leave every pool as it was.
    const std::filesystem::path folder = std::filesystem::absolute(cache.folder, error);
    if (error) return fail(CoreError::from_os(error.value()));
    auto path = cache_file_path(folder, name);
    if (!path) return fail(path.error());
    std::lock_guard lock(cache.mutex);
    // Has to run under the mutex. A sign-out that ends the sign-in and then calls
    // close_catalog_cache is either seen here, or waits for the lock and closes the pool opened
    // below.
    if (!still_signed_in()) return fail("desktop sign-in is required");
    close_pools(sql, name);
    // A pool already registered for this account is reused, so a repeated opening touches neither
    // the folders nor the file.
    if (!sql.contains(name)) {
        QM_TRY(make_folders(path->parent_path()));
        auto pool = QM_TRY(open_pool(*path));
        sql.insert_pool(name, std::move(pool));
    }
    // Set after the pool is registered, so a failed opening never puts its own name here.
    cache.current = name;
    return name;
}

void close_catalog_cache(CatalogCache* cache, platform::sql::SqlInstances* sql) {
    if (!cache || !sql) return;
    std::lock_guard lock(cache->mutex);
    close_pools(*sql, std::nullopt);
    cache->current.reset();
}

}  // namespace quenmarrow::cloud::sync_bridge
