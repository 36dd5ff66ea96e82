// A freshly opened library database for the query tests, with a few lines to
// insert rows by raw SQL and to read one column back.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "database/library_database.h"
#include "support/database_fixture.h"

namespace quenmarrow::database {

class LibraryRows : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = LibraryDatabase::open(root.path());
        ASSERT_TRUE(opened) << opened.error().message();
        db.emplace(std::move(opened).value());
    }
    void sql(const std::string& script) {
        auto done = db->connection().execute_batch(script);
        ASSERT_TRUE(done) << done.error().message();
    }
    // Reads by way of the file path and not through db, so it sees only what has been committed.
    std::vector<std::string> rows(const std::string& query) {
        return testing::query_rows(root.database_path(), query);
    }
    std::string one(const std::string& query) {
        auto found = rows(query);
        // A non-fatal check, as the function must return a string: with several rows the test
        // fails but goes on with the first one.
        EXPECT_EQ(found.size(), 1u) << query;
        return found.empty() ? std::string() : found.front();
    }
    // current is pasted in as SQL, so a hash needs its own quotes, as in "'h1'", while the default
    // is the keyword NULL.
    void skill(const std::string& id, const std::string& current = "NULL") {
        sql("INSERT INTO skills (id, title, current_revision_hash, created_at, updated_at) VALUES ('" + id +
            "', 'Title " + id + "', " + current + ", 't', 't')");
    }
    std::vector<std::string> dump() { return testing::dump_tables(root.database_path()); }

    // Declared before db, so it is destroyed after it: the connection closes first.
    testing::LibraryRoot root;
    std::optional<LibraryDatabase> db;
};

}  // namespace quenmarrow::database
