// The thin SQLite wrapper: bound values round-trip unchanged (outside text is
// never SQL), typed reads refuse other types, and dropped scopes roll back.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "database/sqlite_transaction.h"

namespace quenmarrow::database {
namespace {

Connection memory() {
    auto connection = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(connection);
    auto c = std::move(connection).value();
    EXPECT_TRUE(c.execute_batch("CREATE TABLE t (a, b)"));
    return c;
}

std::int64_t count(Connection& c) {
    auto statement = c.prepare("SELECT count(*) FROM t").value();
    EXPECT_TRUE(statement.step().value());
    return statement.integer(0).value();
}

TEST(SqliteWrapper, BoundTextIsNeverSql) {
    auto c = memory();
    using namespace std::string_literals;
    const std::string with_nul = "x'); DROP TABLE t; --\0tail"s;
    ASSERT_TRUE(c.execute("INSERT INTO t VALUES (?1, ?2)", with_nul, std::optional<std::int64_t>()));
    auto statement = c.prepare("SELECT a, b FROM t").value();
    ASSERT_TRUE(statement.step().value());
    EXPECT_EQ(statement.text(0).value(), with_nul);
    EXPECT_EQ(statement.optional_integer(1).value(), std::nullopt);
    auto wrong = statement.integer(0);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message(), "Invalid column type Text at index: 0, name: a");
    EXPECT_EQ(statement.conversion_error(0, "bad").message(), "Conversion error from type Text at index: 0, bad");
}

TEST(SqliteWrapper, DroppedScopesRollBack) {
    auto c = memory();
    {
        auto transaction = Transaction::begin(c).value();
        ASSERT_TRUE(c.execute("INSERT INTO t VALUES (1, 1)"));
    }
    EXPECT_FALSE(c.in_transaction());
    EXPECT_EQ(count(c), 0);

    auto transaction = Transaction::begin(c, Transaction::Behavior::Immediate).value();
    ASSERT_TRUE(c.execute("INSERT INTO t VALUES (1, 1)"));
    {
        auto savepoint = Savepoint::begin(c, "inner").value();
        ASSERT_TRUE(c.execute("INSERT INTO t VALUES (2, 2)"));
    }
    EXPECT_TRUE(c.in_transaction());
    ASSERT_TRUE(transaction.commit());
    EXPECT_EQ(count(c), 1);
}

// Either way a failing record leaves nothing of its own, and what came before
// it is committed: a one-statement record relies on SQLite undoing the statement.
TEST(SqliteWrapper, RecordsBeforeAFailureStay) {
    for (const auto writes : {RecordWrites::Several, RecordWrites::OneStatement}) {
        auto c = memory();
        ASSERT_TRUE(c.execute_batch("CREATE TABLE u (a UNIQUE); INSERT INTO u VALUES (3)"));
        // The third record's single statement inserts 10 and then fails on 3.
        const std::vector<std::string> records = {"INSERT INTO u VALUES (1)", "INSERT INTO u VALUES (2)",
                                                  "INSERT INTO u SELECT 10 UNION ALL SELECT 3",
                                                  "INSERT INTO u VALUES (4)"};
        auto recorded = record_each_in_one_transaction(
            c, records.size(), [&](std::size_t i) -> Result<void> { return c.execute_batch(records[i]); }, writes);
        ASSERT_FALSE(recorded);
        EXPECT_FALSE(c.in_transaction());
        auto rows = c.prepare("SELECT group_concat(a) FROM (SELECT a FROM u ORDER BY a)").value();
        ASSERT_TRUE(rows.step().value());
        EXPECT_EQ(rows.text(0).value(), "1,2,3");
    }
}

TEST(SqliteWrapper, ErrorsCarrySqliteText) {
    auto c = memory();
    auto missing = c.prepare("SELECT * FROM nowhere");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "no such table: nowhere");
    auto batch = c.execute_batch("INSERT INTO t VALUES (1, 1); INSERT INTO nowhere VALUES (1); INSERT INTO t VALUES (2, 2)");
    ASSERT_FALSE(batch);
    EXPECT_EQ(count(c), 1);  // the statement before the failure stays
}

// A statement dropped by one caller is kept for the next prepare of its text:
// the next caller must see neither its bindings nor its place in the rows, and
// two callers of one text at once must not share a statement.
TEST(SqliteWrapper, KeptStatementsStartAfresh) {
    auto c = memory();
    ASSERT_TRUE(c.execute_batch("INSERT INTO t VALUES (1, 'one'); INSERT INTO t VALUES (2, 'two')"));
    const char* by_key = "SELECT b FROM t WHERE a IS ?1 ORDER BY a";
    {
        auto first = c.prepare(by_key).value();
        ASSERT_TRUE(first.bind(1, 2));
        ASSERT_TRUE(first.step().value());
        EXPECT_EQ(first.text(0).value(), "two");
        // The same text while the first is still mid-row.
        auto second = c.prepare(by_key).value();
        ASSERT_TRUE(second.bind(1, 1));
        ASSERT_TRUE(second.step().value());
        EXPECT_EQ(second.text(0).value(), "one");
        EXPECT_EQ(first.text(0).value(), "two");
    }
    // Left unbound, ?1 is NULL again: no row.
    auto again = c.prepare(by_key).value();
    EXPECT_FALSE(again.step().value());

    // A batch runs a kept statement only when it is the whole batch: the
    // statements after a kept first one still run.
    const char* one_row = "INSERT INTO t VALUES (3, 'three')";
    ASSERT_TRUE(c.execute_batch(one_row));
    ASSERT_TRUE(c.execute_batch(one_row));
    ASSERT_TRUE(c.execute_batch(std::string(one_row) + "; INSERT INTO t VALUES (4, 'four')"));
    auto added = c.prepare("SELECT group_concat(a) FROM (SELECT a FROM t WHERE a > 2 ORDER BY a)").value();
    ASSERT_TRUE(added.step().value());
    EXPECT_EQ(added.text(0).value(), "3,3,3,4");

    // A statement dropped mid-row holds no read: a write on another connection goes through.
    const auto file = ::testing::TempDir() + "/kept-statements.sqlite";
    std::remove(file.c_str());
    auto writer = Connection::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).value();
    ASSERT_TRUE(writer.execute_batch("CREATE TABLE t (a, b); INSERT INTO t VALUES (1, 1), (2, 2)"));
    auto reader = Connection::open(file, SQLITE_OPEN_READWRITE).value();
    {
        auto rows = reader.prepare("SELECT a FROM t").value();
        ASSERT_TRUE(rows.step().value());
    }
    EXPECT_TRUE(writer.execute("DELETE FROM t")) << "a kept statement still reads";

    // A statement may outlive its connection; it is finalized, not kept, when dropped.
    std::optional<Statement> orphan;
    {
        auto short_lived = memory();
        orphan.emplace(short_lived.prepare("SELECT count(*) FROM t").value());
    }
    orphan.reset();
    std::remove(file.c_str());

    // Long texts of one length that differ only in the middle are kept apart.
    const std::string ends(60, ' ');
    const std::string pick_a = "SELECT b FROM t WHERE a = 1" + ends + "ORDER BY b";
    const std::string pick_b = "SELECT b FROM t WHERE a = 2" + ends + "ORDER BY b";
    const std::string padded_a = "SELECT" + ends + pick_a.substr(6);
    const std::string padded_b = "SELECT" + ends + pick_b.substr(6);
    for (int round = 0; round < 3; ++round)
        for (const auto& [text, want] : {std::pair{padded_a, "one"}, std::pair{padded_b, "two"}}) {
            auto statement = c.prepare(text).value();
            ASSERT_TRUE(statement.step().value());
            EXPECT_EQ(statement.text(0).value(), want);
        }
}

}  // namespace
}  // namespace quenmarrow::database
