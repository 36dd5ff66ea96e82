// Connections kept for one operation: inside a scope a dropped idle connection is
// handed to the next open and the write-ahead log stays, a busy one is closed as
// before, two users never share one connection, and once the scope ends its
// connections are closed, so the last close checkpoints and removes the log as
// it always did.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "database/connection_reuse.h"
#include "database/library_database.h"
#include "support/database_fixture.h"

namespace quenmarrow::database {
namespace {

using testing::LibraryRoot;

sqlite3* handle_of(LibraryDatabase& database) { return database.connection().handle(); }

std::string cache_size(LibraryDatabase& database) {
    auto statement = database.connection().prepare("PRAGMA cache_size").value();
    EXPECT_TRUE(statement.step().value());
    return statement.any_text(0);
}

bool wal_present(const LibraryRoot& library) {
    return std::filesystem::exists(library.database_path() + "-wal");
}

void write_row(LibraryDatabase& database, const std::string& id) {
    ASSERT_TRUE(database.connection().execute(
        "INSERT INTO skills (id, title, created_at, updated_at) VALUES (?1, 'T', 't', 't')", id));
}

TEST(ConnectionReuse, AScopeHandsADroppedConnectionOnAndClosesItAtItsEnd) {
    LibraryRoot library;
    sqlite3* first = nullptr;
    {
        const connection_reuse::Scope scope(connection_reuse::library_database_file(library.path()));
        {
            auto database = LibraryDatabase::open(library.path()).value();
            first = handle_of(database);
            write_row(database, "a");
        }
        // No connection is open, yet the log stays and the next open gets the same connection.
        EXPECT_TRUE(wal_present(library));
        auto again = LibraryDatabase::open(library.path()).value();
        EXPECT_EQ(handle_of(again), first);
        // A second user at the same time gets a connection of its own.
        auto other = LibraryDatabase::open(library.path()).value();
        EXPECT_NE(handle_of(other), first);
        write_row(other, "b");
        EXPECT_EQ(testing::query_rows(library.database_path(), "SELECT count(*) FROM skills"),
                  std::vector<std::string>{"2"});
    }
    // The scope's end closed the last connection: checkpointed, the log removed.
    EXPECT_FALSE(wal_present(library));
    EXPECT_EQ(testing::query_rows(library.database_path(), "SELECT id FROM skills ORDER BY id"),
              (std::vector<std::string>{"a", "b"}));
}

TEST(ConnectionReuse, WithoutAScopeOrWhileBusyAConnectionIsClosed) {
    LibraryRoot library;
    {
        auto database = LibraryDatabase::open(library.path()).value();
        write_row(database, "a");
    }
    EXPECT_FALSE(wal_present(library));

    const connection_reuse::Scope scope(connection_reuse::library_database_file(library.path()));
    {
        auto database = LibraryDatabase::open(library.path()).value();
        // A setting of this connection alone tells it apart (a new one may get the same address).
        ASSERT_TRUE(database.connection().execute_batch("PRAGMA cache_size = -777"));
        ASSERT_TRUE(database.connection().execute_batch("BEGIN"));
        write_row(database, "b");
        // Dropped with its transaction open: not kept, and closing it rolls the write back.
    }
    auto next = LibraryDatabase::open(library.path()).value();
    EXPECT_NE(cache_size(next), "-777");
    EXPECT_EQ(testing::query_rows(library.database_path(), "SELECT id FROM skills ORDER BY id"),
              std::vector<std::string>{"a"});
}

TEST(ConnectionReuse, AForkedChildOpensItsOwn) {
    LibraryRoot library;
    const connection_reuse::Scope scope(connection_reuse::library_database_file(library.path()));
    sqlite3* parent = nullptr;
    {
        auto database = LibraryDatabase::open(library.path()).value();
        parent = handle_of(database);
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto database = LibraryDatabase::open(library.path());
        ::_exit(database && handle_of(*database) != parent ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace quenmarrow::database
