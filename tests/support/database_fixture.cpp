// Raw sqlite3 access for tests: building legacy files and reading them back
// without going through the code under test.
#include "support/database_fixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>

namespace quenmarrow::testing {

namespace {

// Opens SQLite files directly, runs scripts or queries on them and turns the results into strings.
// Each query or script gets its own connection from open_raw, and the Db handle closes it on
// return, so no connection is shared between calls. dump_tables builds on query_rows: it asks for
// the tables, then each table's columns, then its rows.
struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, Closer>;

Db open_raw(const std::string& path) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // SQLite can hand back a handle even when opening fails, so it is owned before the check,
    // which still reads the message from it.
    Db db(raw);
    EXPECT_EQ(rc, SQLITE_OK) << (raw ? sqlite3_errmsg(raw) : "open failed");
    sqlite3_busy_timeout(raw, 5000);
    return db;
}

}  // namespace

LibraryRoot::LibraryRoot(std::string_view name) : root_(temp_ / name) { make_dirs(root_ + "/Library Data"); }

void run_sql_script(const std::string& database_path, const std::string& sql) {
    Db db = open_raw(database_path);
    char* error = nullptr;
    int rc = sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &error);
    ASSERT_EQ(rc, SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
}

std::string fixture_sql(const std::string& name) {
    return read_file(std::string(QM_SOURCE_DIR) + "/tests/database/fixtures/" + name);
}

std::vector<std::string> query_rows(const std::string& database_path, const std::string& sql) {
    Db db = open_raw(database_path);
    std::vector<std::string> rows;
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db.get()) << " in " << sql;
        return rows;
    }
    // Declared after db, so the statement is finalized before the connection closes.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
    while (sqlite3_step(raw) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(raw); ++i) {
            // The separator goes before every column but the first: 1, NULL and 'a' give
            // "1|NULL|a".
            if (i > 0) row += '|';
            const unsigned char* text = sqlite3_column_text(raw, i);
            row += text ? reinterpret_cast<const char*>(text) : "NULL";
        }
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::string> dump_tables(const std::string& database_path) {
    std::vector<std::string> out;
    for (const auto& table : query_rows(database_path,
                                        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                                        "'sqlite_%' AND name <> 'schema_migrations' ORDER BY name")) {
        std::string columns;
        for (const auto& column : query_rows(database_path, "SELECT name FROM pragma_table_info('" + table + "')")) {
            // Columns id and name give quote("id") || '|' || quote("name"), so a row comes back as
            // one string. quote() keeps values of different types apart: the number 1 stays 1, the
            // text becomes '1'.
            if (!columns.empty()) columns += " || '|' || ";
            columns += "quote(\"" + column + "\")";
        }
        for (const auto& row : query_rows(database_path, "SELECT " + columns + " FROM \"" + table + "\" ORDER BY rowid"))
            out.push_back(table + ": " + row);
    }
    return out;
}

}  // namespace quenmarrow::testing
