// Catalog cache names, subjects and pools on real SQLite files: one pool per
// account, the others closed first, nothing changed when the sign-in moved on
// or the folder cannot be made.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <thread>

#include "cloud/sync_bridge/catalog_cache.h"
#include "cloud/sync_bridge/token_subject.h"
#include "common/base64url.h"
#include "support/temp_dir.h"

namespace quenmarrow::cloud::sync_bridge {
namespace {

// Follows a catalog cache from a sign-in token to an open database. The subject read from the
// token and the service origin give a database name, the name gives a file inside the cache
// folder, and opening it registers the pool under that name. The fixture keeps the two pieces of
// state that must agree: cache.current, the name of the account's database, and the set of open
// pools. This helper wraps a plain payload as the middle part of a token so that odd JSON can be
// written readably.
std::string payload_token(std::string_view payload) {
    return "h." + common::base64url_encode(payload.data(), payload.size()) + ".s";
}

TEST(TokenSubject, TheLastSubOfTheSecondPart) {
    // Padding is accepted, as is a missing third part, but stray bits or foreign characters in the
    // second part are not. The subject must be a non-empty string: 200 letters pass and 201 do
    // not. Control characters are refused also when written as escapes, while a no-break space is
    // kept. A NUL after the JSON spoils it, a nested "sub" is ignored, and of two at the top level
    // the last wins.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"h.eyJzdWIiOiJ1c2VyLTEifQ.s", "user-1"},
        {"h.eyJzdWIiOiJ1c2VyLTEifQ", "user-1"},
        {"h.eyJzdWIiOiJ1c2VyLTEifQ==.s", "user-1"},
        {"nodots", std::nullopt},
        {"h.", std::nullopt},
        {"h.eyJzdWIiOiJ1c2VyLTEifR", std::nullopt},  // non-zero trailing bits
        {"h.eyJzdWIiOiJ1c2VyLTEifQ+.s", std::nullopt},
        {"h.eyJzdWIiOiJ1c2VyLTEifQ/.s", std::nullopt},
        {"h.W10.s", std::nullopt},  // []
        {"h._w.s", std::nullopt},   // 0xFF
        {payload_token(R"({"sub":5})"), std::nullopt},
        {payload_token(R"({"sub":""})"), std::nullopt},
        {payload_token(R"({"sub":")" + std::string(201, 'a') + "\"}"), std::nullopt},
        {payload_token(R"({"sub":")" + std::string(200, 'a') + "\"}"), std::string(200, 'a')},
        {payload_token(R"({"sub":"a\u0085b"})"), std::nullopt},
        {payload_token(R"({"sub":"a\u007fb"})"), std::nullopt},
        {payload_token(R"({"sub":"a\u001fb"})"), std::nullopt},
        {payload_token(R"({"sub":"a\u00a0b"})"), "a\xC2\xA0" "b"},
        {payload_token(std::string(R"({"sub":"a"})") + '\0'), std::nullopt},
        {payload_token(std::string(100'000, '[')), std::nullopt},
        {payload_token(R"({"sub":"a","sub":"b"})"), "b"},
        {payload_token(R"({"other":{"sub":"x"}})"), std::nullopt},
    };
    // The message is cut to 60 characters because one token holds a hundred thousand brackets.
    for (const auto& [token, subject] : cases) EXPECT_EQ(token_subject(token), subject) << token.substr(0, 60);
}

TEST(CacheNames, DatabaseNamesAndFilePaths) {
    EXPECT_EQ(cache_database_name("https://api.example.test", "user-1"),
              "sqlite:catalog-822265611578eb69f8f5a1118d5a3dd0.sqlite");
    EXPECT_EQ(cache_database_name("https://api.example.test", "user-2"),
              "sqlite:catalog-9ad5bfb570e4bbf65a30a67580eb611f.sqlite");
    // The origin is used as given: one trailing slash leads to another name and so to another
    // file.
    EXPECT_EQ(cache_database_name("https://api.example.test/", "user-1"),
              "sqlite:catalog-481e02372684a6a549c588c18cde63cb.sqlite");
    const std::filesystem::path folder = "/cache";
    // The part between the dash and the extension may be empty.
    EXPECT_EQ(cache_file_path(folder, "sqlite:catalog-.sqlite"), folder / "catalog-.sqlite");
    EXPECT_EQ(cache_file_path(folder, "sqlite:catalog-ab.sqlite"), folder / "catalog-ab.sqlite");
    // Each name breaks the pattern in one place or more, such as the prefix, the extension or a
    // character in the middle. Refusing slashes and dots there keeps the resulting path inside the
    // cache folder.
    for (const char* name : {"sqlite:catalog", "sqlite:catalog-a..b.sqlite", "sqlite:catalog-a/b.sqlite",
                             "sqlite:Catalog-x.sqlite", "sqlite:catalog-x_y.sqlite", "sqlite:catalog-x.sqlite3",
                             "catalog-x.sqlite", ""})
        EXPECT_EQ(cache_file_path(folder, name), std::unexpected(std::string("cloud sync cache name is invalid")))
            << name;
}

class CatalogCacheTest : public ::testing::Test {
protected:
    Result<std::string> open(std::string_view subject, bool signed_in = true) {
        // The sign-in state is passed as a callback, so the opening can ask for it at the moment
        // it matters.
        return open_catalog_cache(cache, sql, kOrigin, subject, [signed_in] { return signed_in; });
    }
    // Looks through a separate read-only connection. WAL mode is stored in the database file, so
    // the answer shows what the pool set and not a default of this connection.
    std::string journal_mode(const std::string& name) {
        std::string mode;
        sqlite3* raw = nullptr;
        auto path = cache_file_path(cache.folder, name);
        sqlite3_open_v2(path->c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(raw, "PRAGMA journal_mode", -1, &stmt, nullptr);
        // The text belongs to the statement, so it is copied into the string before the statement
        // is finalized.
        if (sqlite3_step(stmt) == SQLITE_ROW) mode = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        sqlite3_finalize(stmt);
        sqlite3_close_v2(raw);
        return mode;
    }

    static constexpr const char* kOrigin = "https://api.example.test";
    testing::TempDir dir;
    // Neither folder exists yet, so the opening has to create both. The member must stay below
    // dir, whose path it uses, since members are initialized in order of declaration.
    CatalogCache cache{std::filesystem::path(dir.path()) / "config" / "catalog-cache"};
    platform::sql::SqlInstances sql;
};

TEST_F(CatalogCacheTest, OneAccountsPoolAtATimeTheFilesKept) {
    // A pool that has nothing to do with the catalog, there to show that switching and closing
    // leave it alone.
    ASSERT_TRUE(sql.register_pool("sqlite:other.sqlite", {.file = dir / "other.sqlite", .harden = {}}));
    auto a = open("user-1");
    ASSERT_TRUE(a) << a.error().message();
    EXPECT_EQ(*a, "sqlite:catalog-822265611578eb69f8f5a1118d5a3dd0.sqlite");
    EXPECT_EQ(journal_mode(*a), "wal");
    // The same account keeps its connection: a TEMP table lives on it.
    ASSERT_TRUE(sql.execute(*a, "CREATE TEMP TABLE mark(x)", nlohmann::json::array()));
    EXPECT_EQ(open("user-1"), a);
    EXPECT_TRUE(sql.select(*a, "SELECT * FROM temp.mark", nlohmann::json::array()));
    // The pool is hardened.
    EXPECT_FALSE(sql.execute(*a, "PRAGMA user_version = 3", nlohmann::json::array()));

    auto b = open("user-2");
    ASSERT_TRUE(b);
    // Switching accounts closes the first pool but keeps its file, as the check further down
    // confirms.
    EXPECT_FALSE(sql.contains(*a));
    EXPECT_EQ(sql.select(*a, "SELECT 1", nlohmann::json::array()).error().message(),
              "database " + *a + " is not loaded");
    EXPECT_TRUE(sql.contains(*b));
    EXPECT_TRUE(sql.contains("sqlite:other.sqlite"));
    EXPECT_TRUE(std::filesystem::exists(*cache_file_path(cache.folder, *a)));
    EXPECT_EQ(cache.current, *b);

    close_catalog_cache(&cache, &sql);
    EXPECT_FALSE(sql.contains(*b));
    EXPECT_EQ(cache.current, std::nullopt);
    EXPECT_TRUE(sql.contains("sqlite:other.sqlite"));
    // A missing cache or a missing set of pools is accepted and does nothing.
    close_catalog_cache(nullptr, &sql);
    close_catalog_cache(&cache, nullptr);
    close_catalog_cache(&cache, &sql);  // nothing open: still fine
}

TEST_F(CatalogCacheTest, ASignInThatMovedOnChangesNothing) {
    auto a = open("user-1");
    ASSERT_TRUE(a);
    // The callback answers false, so the opening is refused before the pool of user-1 is closed.
    // Compare the next test, where the opening fails later and that pool is already gone.
    EXPECT_EQ(open("user-2", false).error().message(), "desktop sign-in is required");
    EXPECT_TRUE(sql.contains(*a));
    EXPECT_EQ(cache.current, *a);
}

TEST_F(CatalogCacheTest, AFolderOrFileInTheWayFailsAndKeepsCurrent) {
    auto a = open("user-1");
    ASSERT_TRUE(a);
    // The database path is a folder: SQLite cannot open it.
    std::filesystem::create_directories(*cache_file_path(cache.folder, cache_database_name(kOrigin, "user-2")));
    EXPECT_EQ(open("user-2").error().message(), "cloud sync cache could not be opened");
    EXPECT_FALSE(sql.contains(*a));  // closed before the opening
    EXPECT_FALSE(sql.contains(cache_database_name(kOrigin, "user-2")));
    // current changes only after a successful opening. Here it still names user-1, whose pool has
    // been closed, so a name in current does not prove that its pool is open.
    EXPECT_EQ(cache.current, *a);

    std::filesystem::remove_all(cache.folder);
    // A plain file now stands where the folder should be, so creating the folder fails and the
    // system's own error text comes through.
    testing::write_file(cache.folder.string(), "not a folder");
    EXPECT_EQ(open("user-1").error().message(), "Not a directory (os error 20)");
    EXPECT_EQ(cache.current, *a);
}

TEST_F(CatalogCacheTest, ConcurrentOpeningsLeaveTheOnePoolCurrentNames) {
    // The rounds share one cache, so later ones also start with a pool left open by the round
    // before.
    for (int round = 0; round < 20; ++round) {
        std::thread first([&] { EXPECT_TRUE(open("user-1")); });
        std::thread second([&] { EXPECT_TRUE(open("user-2")); });
        // Both threads must have finished before current is read here without a lock.
        first.join();
        second.join();
        ASSERT_TRUE(cache.current);
        const bool one = sql.contains(cache_database_name(kOrigin, "user-1"));
        const bool two = sql.contains(cache_database_name(kOrigin, "user-2"));
        // Either thread may win, but exactly one pool may remain, and current has to name that
        // one.
        EXPECT_NE(one, two);
        EXPECT_TRUE(sql.contains(*cache.current));
    }
}

}  // namespace
}  // namespace quenmarrow::cloud::sync_bridge
