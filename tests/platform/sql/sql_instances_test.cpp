// The front-end SQL service over real SQLite files: execute and select through a
// named pool, value mapping, closing by prefix, and rollback of a left-open transaction.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "platform/sql/sql_instances.h"
#include "support/temp_dir.h"

namespace quenmarrow::platform::sql {
namespace {

using nlohmann::json;

class SqlInstancesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sql.register_pool(kName, {dir / "catalog.sqlite", {}}));
        ASSERT_TRUE(sql.execute(kName, "CREATE TABLE t (id INTEGER PRIMARY KEY, v)", json::array()));
    }
    static constexpr const char* kName = "sqlite:catalog-0123.sqlite";
    testing::TempDir dir;
    SqlInstances sql;
};

TEST_F(SqlInstancesTest, ExecuteAnswersChangesAndLastIdAndSelectAnswersRows) {
    auto inserted = sql.execute(kName, "INSERT INTO t (v) VALUES ($1), ($2)", json::array({"a", 2}));
    ASSERT_TRUE(inserted) << inserted.error().message();
    EXPECT_EQ(*inserted, json::array({2, 2}));
    auto updated = sql.execute(kName, "UPDATE t SET v = ? WHERE id = ?", json::array({nullptr, 1}));
    ASSERT_TRUE(updated);
    EXPECT_EQ((*updated)[0], 1);

    auto rows = sql.select(kName, "SELECT id, v FROM t WHERE id >= $1 ORDER BY id", json::array({1}));
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, json::parse(R"([{"id":1,"v":null},{"id":2,"v":2}])"));
}

TEST_F(SqlInstancesTest, MapsJsonToSqliteValuesAndBack) {
    json values = json::array({true, 1.5, -7, "text", json::parse(R"({"k":[1]})"), nullptr});
    ASSERT_TRUE(sql.execute(kName, "INSERT INTO t (v) VALUES ($1),($2),($3),($4),($5),($6)", values));
    auto rows = sql.select(kName, "SELECT v, typeof(v) AS type FROM t ORDER BY id", json::array());
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, json::parse(R"([{"v":1,"type":"integer"},{"v":1.5,"type":"real"},{"v":-7,"type":"integer"},
        {"v":"text","type":"text"},{"v":"{\"k\":[1]}","type":"text"},{"v":null,"type":"null"}])"));
    auto blob = sql.select(kName, "SELECT x'00ff' AS b", json::array());
    ASSERT_TRUE(blob);
    EXPECT_EQ((*blob)[0]["b"], json::array({0, 255}));
    // Text that looks like SQL stays a value.
    ASSERT_TRUE(sql.execute(kName, "INSERT INTO t (v) VALUES ($1)", json::array({"x'); DROP TABLE t; --"})));
    EXPECT_TRUE(sql.select(kName, "SELECT count(*) FROM t", json::array()));
}

TEST_F(SqlInstancesTest, RefusesUnknownNamesMissingValuesAndStatementsAfterClose) {
    auto unknown = sql.select("sqlite:catalog-other.sqlite", "SELECT 1", json::array());
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "database sqlite:catalog-other.sqlite is not loaded");
    EXPECT_FALSE(sql.select(kName, "SELECT $2", json::array({1})));
    EXPECT_FALSE(sql.select(kName, "SELECT :name", json::array({1})));
    EXPECT_FALSE(sql.execute(kName, "NOT SQL", json::array()));

    ASSERT_TRUE(sql.register_pool("sqlite:catalog-keep.sqlite", {dir / "keep.sqlite", {}}));
    ASSERT_TRUE(sql.register_pool("other", {dir / "other.sqlite", {}}));
    sql.close_pools("sqlite:catalog-", std::string_view("sqlite:catalog-keep.sqlite"));
    EXPECT_FALSE(sql.contains(kName));
    EXPECT_TRUE(sql.contains("sqlite:catalog-keep.sqlite"));
    EXPECT_TRUE(sql.contains("other"));
    EXPECT_FALSE(sql.execute(kName, "INSERT INTO t (v) VALUES (1)", json::array()));
}

TEST_F(SqlInstancesTest, ANulByteInTheTextIsRefusedAndTheNextStatementRuns) {
    using namespace std::string_literals;
    for (const std::string& query : {"SELECT 1;\0"s, "\0"s, "SELECT 1;\0SELECT 2"s, "INSERT INTO t (v) VALUES (1)\0"s}) {
        auto refused = sql.execute(kName, query, json::array());
        ASSERT_FALSE(refused) << query.size();
        EXPECT_EQ(refused.error().message(), "the query text must not contain a NUL byte");
        EXPECT_FALSE(sql.select(kName, query, json::array()));
    }
    // Nothing of a refused text ran, and the pool still answers.
    EXPECT_EQ(*sql.select(kName, "SELECT count(*) AS n FROM t", json::array()), json::parse(R"([{"n":0}])"));
    // Trailing blanks and comments after the last statement still end the loop.
    EXPECT_TRUE(sql.select(kName, "SELECT 1;  -- done\n  ", json::array()));
}

TEST_F(SqlInstancesTest, RollsBackATransactionThePageLeftOpen) {
    ASSERT_TRUE(sql.execute(kName, "BEGIN IMMEDIATE", json::array()));
    ASSERT_TRUE(sql.execute(kName, "INSERT INTO t (v) VALUES (1)", json::array()));
    sql.rollback_open_transactions();
    auto rows = sql.select(kName, "SELECT count(*) AS n FROM t", json::array());
    ASSERT_TRUE(rows);
    EXPECT_EQ((*rows)[0]["n"], 0);
    EXPECT_TRUE(sql.execute(kName, "BEGIN IMMEDIATE", json::array()));
    EXPECT_TRUE(sql.execute(kName, "COMMIT", json::array()));
}

TEST_F(SqlInstancesTest, AHardenerThatFailsRefusesThePool) {
    PoolOptions options{dir / "hard.sqlite", [](sqlite3*) -> Result<void> { return fail("could not harden"); }};
    auto result = sql.register_pool("sqlite:catalog-hard.sqlite", options);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "could not harden");
    EXPECT_FALSE(sql.contains("sqlite:catalog-hard.sqlite"));
}

}  // namespace
}  // namespace quenmarrow::platform::sql
