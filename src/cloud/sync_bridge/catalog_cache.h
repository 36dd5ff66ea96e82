// CatalogCache: the per-account catalog cache databases of the page, kept in
// the folder "catalog-cache" beside settings.json and registered in the SQL
// service under "sqlite:catalog-{32 hex}.sqlite". Its one mutex serialises
// every opening and closing; `current` names the database opened last.
// Lock order: this mutex, then briefly the credential gate (the caller's
// still-signed-in check), then the SQL registry's lock, then a pool's.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/catalog_sqlite_guard/catalog_sqlite_guard.h"
#include "error/core_error.h"
#include "platform/sql/sql_instances.h"

namespace quenmarrow::cloud::sync_bridge {

inline constexpr std::string_view kCatalogPoolPrefix = "sqlite:catalog-";

struct CatalogCache {
    explicit CatalogCache(std::filesystem::path cache_folder) : folder(std::move(cache_folder)) {}

    const std::filesystem::path folder;
    std::mutex mutex;
    std::optional<std::string> current;  // under `mutex`
};

// "sqlite:catalog-" + the first 32 hex digits of SHA-256(origin, 0, subject) + ".sqlite".
std::string cache_database_name(std::string_view api_origin, std::string_view subject);
// folder/"catalog-….sqlite", or "cloud sync cache name is invalid".
std::expected<std::filesystem::path, std::string> cache_file_path(const std::filesystem::path& folder,
                                                                  std::string_view name);

// One pool on the file: WAL, 5 s busy timeout, hardened by the catalog guard.
// Any failure is "cloud sync cache could not be opened".
Result<std::shared_ptr<platform::sql::Pool>> open_pool(const std::filesystem::path& file);
#ifdef QM_TEST_BUILD
// The SQLite calls later openings harden with; null restores the real ones.
void set_test_guard_calls(const catalog_sqlite_guard::SqliteCalls* calls);
#endif

// Every catalog cache pool but `keep` is removed and closed.
void close_pools(platform::sql::SqlInstances& sql, std::optional<std::string_view> keep);

// Opens (or keeps) the account's pool and answers its name; every other
// account's pool is closed first. `still_signed_in` runs under the mutex:
// false fails with "desktop sign-in is required" and changes nothing.
Result<std::string> open_catalog_cache(CatalogCache& cache, platform::sql::SqlInstances& sql,
                                       std::string_view api_origin, std::string_view subject,
                                       const std::function<bool()>& still_signed_in);

// Sign-out: every catalog cache pool closed and `current` cleared; nothing
// when either shared value is missing.
void close_catalog_cache(CatalogCache* cache, platform::sql::SqlInstances* sql);

}  // namespace quenmarrow::cloud::sync_bridge
