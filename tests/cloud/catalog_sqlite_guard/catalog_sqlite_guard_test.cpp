// The guard on a real SQLite file: each hardening step read back and each one
// failing on its own, and the authorizer against the statements the page
// sends and the ones it must never run.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>

#include "cloud/catalog_sqlite_guard/catalog_sqlite_guard.h"
#include "support/temp_dir.h"

// This binary's allocations can be made to fail on the current thread, so a
// throw inside the authorizer can be provoked (its names are read into strings).
namespace {
// Per thread, so other threads can still allocate while a test has it set.
thread_local bool allocations_fail = false;
}
// Replaces operator new for the whole binary, including the standard library's strings. SQLite
// allocates through malloc and is not affected, so only C++ code fails. A size of 0 asks for one
// byte because malloc(0) may return null, which would be taken for a failure.
void* operator new(std::size_t size) {
    if (allocations_fail) throw std::bad_alloc();
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
// Both forms of delete must be replaced as well, since the blocks now come from malloc and have to
// go back through free.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace quenmarrow::cloud::catalog_sqlite_guard {
namespace {

struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, Closer>;

// Returns a value, so it can only use EXPECT: a failed open is recorded and the test goes on.
// SQLite usually hands out a handle even then, and the returned Db owns it.
Db open_db(const std::string& path) {
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    return Db(raw);
}

// The statement's error text, or "" when it ran.
std::string run(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return "";
    // SQLite may fail without giving a text, so "failed" keeps the result apart from the empty
    // string that means success. The text is copied first because sqlite3_free releases the
    // original.
    std::string text = error ? error : "failed";
    sqlite3_free(error);
    return text;
}

// Does nothing but succeed, so if the guard let such a call through, run would return "" and the
// test would notice.
void noop_function(sqlite3_context* context, int, sqlite3_value**) { sqlite3_result_null(context); }

class GuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = open_db(dir / "catalog-x.sqlite");
        // Functions a build might carry; the guard must refuse them by name.
        for (const char* name : {"readfile", "writefile", "Edit"})
            sqlite3_create_function(db.get(), name, -1, SQLITE_UTF8, nullptr, noop_function, nullptr, nullptr);
        // harden returns an error or nothing, so false is success. The table is created
        // afterwards, with the guard already in force.
        ASSERT_FALSE(harden(db.get()));
        ASSERT_EQ(run(db.get(), "CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT)"), "");
    }

    // Declared before db so that the connection is closed before the directory goes away.
    testing::TempDir dir;
    Db db;
};

TEST_F(GuardTest, AttachingDetachingAndVacuumingIntoAFileAreRefused) {
    const std::string other = dir / "other.sqlite";
    EXPECT_EQ(run(db.get(), "ATTACH '" + other + "' AS o"), "not authorized");
    EXPECT_EQ(run(db.get(), "ATTACH 'file:" + other + "?mode=rwc' AS o"), "not authorized");
    // Nothing called "o" is attached, yet the answer is a refusal, so the authorizer is asked
    // before SQLite looks the name up.
    EXPECT_EQ(run(db.get(), "DETACH o"), "not authorized");
    // VACUUM is not refused by itself: while running it attaches a database internally, and that
    // is what the guard denies. Hence the different wording, and hence plain VACUUM fails as well.
    EXPECT_EQ(run(db.get(), "VACUUM INTO '" + other + "'"), "authorization denied");
    EXPECT_EQ(run(db.get(), "VACUUM"), "authorization denied");
    EXPECT_FALSE(std::filesystem::exists(other));
}

TEST_F(GuardTest, OnlyTheFiveSchemaPragmasRun) {
    for (const char* sql : {"PRAGMA writable_schema", "PRAGMA writable_schema=1", "PRAGMA WRITABLE_SCHEMA = ON",
                            "PRAGMA journal_mode", "PRAGMA user_version", "PRAGMA foreign_keys=ON",
                            "SELECT * FROM pragma_journal_mode"})
        EXPECT_EQ(run(db.get(), sql), "not authorized") << sql;
    // The allowed names work in any case, with a schema prefix, with "=" and as a table-valued
    // function.
    for (const char* sql : {"PRAGMA table_info(t)", "PRAGMA TABLE_INFO(t)", "PRAGMA Table_Info(t)",
                            "PRAGMA main.table_info(t)", "PRAGMA table_info = t", "PRAGMA table_xinfo(t)",
                            "PRAGMA index_list(t)", "PRAGMA index_info(t)", "PRAGMA index_xinfo(t)",
                            "SELECT * FROM pragma_table_info('t')"})
        EXPECT_EQ(run(db.get(), sql), "") << sql;
}

TEST_F(GuardTest, DangerousFunctionsAreRefusedInAnyCase) {
    EXPECT_EQ(run(db.get(), "SELECT load_extension('x')"), "not authorized to use function: load_extension");
    EXPECT_EQ(run(db.get(), "SELECT LOAD_EXTENSION('x')"), "not authorized to use function: LOAD_EXTENSION");
    // The file functions and Edit exist here only through SetUp. Without that, SQLite would answer
    // "no such function" and the search for "not authorized" would fail.
    for (const char* sql : {"SELECT fts3_tokenizer('simple')", "SELECT readfile('/etc/passwd')",
                            "SELECT writefile('x', 'y')", "SELECT Edit('a')", "SELECT EDIT('a')"})
        EXPECT_NE(run(db.get(), sql).find("not authorized"), std::string::npos) << sql;
    EXPECT_EQ(run(db.get(), "SELECT lower('A'), count(*) FROM t"), "");
}

TEST_F(GuardTest, ThePageStatementKindsRunAndADenialLeavesTheConnectionUsable) {
    // This wording is SQLite's own protection of the schema table, not the guard's "not
    // authorized".
    EXPECT_EQ(run(db.get(), "UPDATE sqlite_master SET sql = ''"), "table sqlite_master may not be modified");
    // The order counts, as all run on one connection: u must exist before its index, trigger and
    // view, SAVEPOINT comes before RELEASE, BEGIN before COMMIT, and uv is dropped last.
    const char* allowed[] = {
        "CREATE TABLE IF NOT EXISTS u(id TEXT PRIMARY KEY, v TEXT NOT NULL, n INTEGER DEFAULT 0)",
        "CREATE INDEX IF NOT EXISTS u_v ON u(v)",
        "CREATE TRIGGER IF NOT EXISTS u_t AFTER INSERT ON u BEGIN UPDATE u SET n = n + 1 WHERE id = new.id; END",
        "ALTER TABLE u ADD COLUMN w TEXT",
        "SAVEPOINT s1",
        "INSERT INTO u(id, v) VALUES ('a', 'x') ON CONFLICT(id) DO UPDATE SET v = excluded.v",
        "RELEASE s1",
        "BEGIN IMMEDIATE",
        "DELETE FROM u WHERE id = 'none'",
        "COMMIT",
        "CREATE VIEW IF NOT EXISTS uv AS SELECT id FROM u",
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3) SELECT json_group_array(x) FROM c",
        "CREATE TEMP TABLE tt(x)",
        "DROP VIEW uv",
    };
    for (const char* sql : allowed) EXPECT_EQ(run(db.get(), sql), "") << sql;
    EXPECT_EQ(run(db.get(), "PRAGMA user_version"), "not authorized");
    EXPECT_EQ(run(db.get(), "SELECT count(*) FROM u"), "");
}

TEST_F(GuardTest, AnAuthorizerThatThrowsDenies) {
    // Longer than a string holds without allocating.
    const std::string name = "a_function_with_a_long_name";
    sqlite3_create_function(db.get(), name.c_str(), 0, SQLITE_UTF8, nullptr, noop_function, nullptr, nullptr);
    const std::string sql = "SELECT " + name + "()";
    // Shows that the guard normally allows this function, so the denial below can come only from
    // the failed allocation.
    EXPECT_EQ(run(db.get(), sql), "");
    char* error = nullptr;
    // Only the plain C call may run while the flag is set. run() and the EXPECT macros build
    // strings and would throw themselves, so the code is kept in a local and checked after the
    // flag is cleared.
    allocations_fail = true;
    const int code = sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &error);
    allocations_fail = false;
    EXPECT_NE(code, SQLITE_OK);
    EXPECT_EQ(std::string(error ? error : ""), "not authorized to use function: " + name);
    sqlite3_free(error);
    // The denial was for that one attempt; the same statement runs again once memory is back.
    EXPECT_EQ(run(db.get(), sql), "");
}

// Each step's call failing on its own; the rest answer as SQLite would.
struct Failing {
    // Static because the functions below are handed over without an object. -1 matches no step, so
    // everything is forwarded to SQLite.
    static inline int step = -1;
    // sqlite3_limit returns the earlier value and gives no error, so an ignored change shows only
    // when the limit is read back with -1. Step 0 leaves the limit as it was; step 1 sets it but
    // reports 5 on reading. harden has to refuse both.
    static int limit(sqlite3* db, int id, int value) {
        if (step == 0 && value == 0) return 5;  // ignored
        if (step == 1 && value == -1) return 5;
        return sqlite3_limit(db, id, value);
    }
    static int db_config(sqlite3* db, int option, int value, int* now) {
        const int which = option == SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION ? 2
                          : option == SQLITE_DBCONFIG_DEFENSIVE           ? 3
                                                                          : 4;
        if (step == which) return SQLITE_ERROR;
        // 12, 13 and 14 are the quiet failures of 2, 3 and 4: the call reports SQLITE_OK but the
        // setting reads as the opposite of what was asked. Checking the return code alone would
        // miss them.
        if (step == which + 10) {
            *now = value == 0 ? 1 : 0;
            return SQLITE_OK;
        }
        return sqlite3_db_config(db, option, value, now);
    }
    static int set_authorizer(sqlite3* db, Authorizer hook, void* data) {
        if (step == 5) return SQLITE_MISUSE;
        return sqlite3_set_authorizer(db, hook, data);
    }
};

TEST(GuardSteps, EveryStepThatFailsRefusesTheConnection) {
    testing::TempDir dir;
    const SqliteCalls calls{Failing::limit, Failing::db_config, Failing::set_authorizer};
    // Each round opens a new connection, so no setting from an earlier round can hide the step
    // that fails. The message is the same for all of them and does not say which step it was.
    for (int step : {0, 1, 2, 3, 4, 5, 12, 13, 14}) {
        Failing::step = step;
        Db db = open_db(dir / "x.sqlite");
        auto refused = harden(db.get(), calls);
        ASSERT_TRUE(refused) << step;
        EXPECT_EQ(refused->message(), "catalog cache connection could not be hardened");
        EXPECT_EQ(refused->debug(), "GuardError { message: \"catalog cache connection could not be hardened\" }");
    }
    // The control run: with nothing failing, the same call table hardens the connection, so the
    // refusals above came from the chosen steps.
    Failing::step = -1;
    Db db = open_db(dir / "x.sqlite");
    EXPECT_FALSE(harden(db.get(), calls));
}

TEST(GuardText, NamesAreLowerCasedAndInvalidBytesReplaced) {
    EXPECT_EQ(text(nullptr), std::nullopt);
    // The literal is split because "A" and "B" are hex digits and would otherwise be read as part
    // of the escape.
    EXPECT_EQ(text("\xff" "AB"), "\xEF\xBF\xBD" "ab");
    EXPECT_EQ(text("Table_Info"), "table_info");
    EXPECT_EQ(text("\xC3\x89" "A"), "\xC3\x89" "a");  // only ASCII letters change
    EXPECT_EQ(text("\xE2\x82"), "\xEF\xBF\xBD");       // one replacement for a cut sequence
    EXPECT_EQ(text("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
    EXPECT_EQ(authorize(nullptr, SQLITE_PRAGMA, nullptr, nullptr, nullptr, nullptr), SQLITE_DENY);
    EXPECT_EQ(authorize(nullptr, SQLITE_FUNCTION, nullptr, nullptr, nullptr, nullptr), SQLITE_OK);
    // The bad byte becomes a replacement character in front of "readfile", and names are compared
    // whole, so this is a different function.
    EXPECT_EQ(authorize(nullptr, SQLITE_FUNCTION, nullptr, "\xffreadfile", nullptr, nullptr), SQLITE_OK);
}

}  // namespace
}  // namespace quenmarrow::cloud::catalog_sqlite_guard
