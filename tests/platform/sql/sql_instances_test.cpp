// The front-end SQL service over real SQLite files: execute and select through a
// named pool, value mapping, closing by prefix, and rollback of a left-open transaction.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>

#include "platform/sql/sql_instances.h"
#include "support/crash_harness.h"
#include "support/temp_dir.h"

namespace quenmarrow::platform::sql {
namespace {

using nlohmann::json;

// Drives SqlInstances as a caller would: each case runs execute or select by pool name against a
// fresh SQLite file and compares the JSON that comes back, or the error text. SetUp registers the
// pool kName and creates table t before each case, so row ids start at 1 and an empty t counts 0.
// The column v has no declared type, which lets SQLite keep each value in the type it was bound
// with. The temp folder is declared before the service, so the service is destroyed first, while
// its files still exist.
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
    // The answer is the pair of changed rows and last row id: two rows went into an empty table,
    // so both numbers are 2.
    EXPECT_EQ(*inserted, json::array({2, 2}));
    auto updated = sql.execute(kName, "UPDATE t SET v = ? WHERE id = ?", json::array({nullptr, 1}));
    ASSERT_TRUE(updated);
    // One row has id 1. The second element is not checked, since an UPDATE inserts nothing.
    EXPECT_EQ((*updated)[0], 1);

    auto rows = sql.select(kName, "SELECT id, v FROM t WHERE id >= $1 ORDER BY id", json::array({1}));
    ASSERT_TRUE(rows);
    // Row 1 held "a" until the UPDATE set it to null, and row 2 kept the number 2 as an integer,
    // so binding and reading both preserve the type.
    EXPECT_EQ(*rows, json::parse(R"([{"id":1,"v":null},{"id":2,"v":2}])"));
}

TEST_F(SqlInstancesTest, MapsJsonToSqliteValuesAndBack) {
    // SQLite has no boolean or object type, so true is expected back as the integer 1 and the
    // object as its compact JSON text, a string and not an object again.
    json values = json::array({true, 1.5, -7, "text", json::parse(R"({"k":[1]})"), nullptr});
    ASSERT_TRUE(sql.execute(kName, "INSERT INTO t (v) VALUES ($1),($2),($3),($4),($5),($6)", values));
    auto rows = sql.select(kName, "SELECT v, typeof(v) AS type FROM t ORDER BY id", json::array());
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, json::parse(R"([{"v":1,"type":"integer"},{"v":1.5,"type":"real"},{"v":-7,"type":"integer"},
        {"v":"text","type":"text"},{"v":"{\"k\":[1]}","type":"text"},{"v":null,"type":"null"}])"));
    auto blob = sql.select(kName, "SELECT x'00ff' AS b", json::array());
    ASSERT_TRUE(blob);
    // JSON has no byte type, so a blob is answered as a list of numbers, one for each byte: 00 and
    // ff become 0 and 255.
    EXPECT_EQ((*blob)[0]["b"], json::array({0, 255}));
    // Text that looks like SQL stays a value.
    ASSERT_TRUE(sql.execute(kName, "INSERT INTO t (v) VALUES ($1)", json::array({"x'); DROP TABLE t; --"})));
    // This would fail with a missing table if the bound text had run as SQL.
    EXPECT_TRUE(sql.select(kName, "SELECT count(*) FROM t", json::array()));
}

TEST_F(SqlInstancesTest, RefusesUnknownNamesMissingValuesAndStatementsAfterClose) {
    auto unknown = sql.select("sqlite:catalog-other.sqlite", "SELECT 1", json::array());
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "database sqlite:catalog-other.sqlite is not loaded");
    // SQLite itself treats $2 as a name and gives it index 1 here, so binding by index alone would
    // accept the single value. The digit has to be read as a position, and there is no second
    // value.
    EXPECT_FALSE(sql.select(kName, "SELECT $2", json::array({1})));
    // A name without a number points at no position in the list, so it is refused although one
    // value was passed.
    EXPECT_FALSE(sql.select(kName, "SELECT :name", json::array({1})));
    EXPECT_FALSE(sql.execute(kName, "NOT SQL", json::array()));

    ASSERT_TRUE(sql.register_pool("sqlite:catalog-keep.sqlite", {dir / "keep.sqlite", {}}));
    ASSERT_TRUE(sql.register_pool("other", {dir / "other.sqlite", {}}));
    // Three pools are open. The prefix matches kName and the keep pool, the second argument
    // exempts the latter, and "other" does not match at all.
    sql.close_pools("sqlite:catalog-", std::string_view("sqlite:catalog-keep.sqlite"));
    EXPECT_FALSE(sql.contains(kName));
    EXPECT_TRUE(sql.contains("sqlite:catalog-keep.sqlite"));
    EXPECT_TRUE(sql.contains("other"));
    EXPECT_FALSE(sql.execute(kName, "INSERT INTO t (v) VALUES (1)", json::array()));
}

TEST_F(SqlInstancesTest, ANulByteInTheTextIsRefusedAndTheNextStatementRuns) {
    using namespace std::string_literals;
    // The s suffix keeps the bytes after \0, where a plain literal would be cut at the first one.
    // The texts put the NUL at the end, alone, between two statements and after a write, so the
    // check must cover the whole text and come before anything runs.
    for (const std::string& query : {"SELECT 1;\0"s, "\0"s, "SELECT 1;\0SELECT 2"s, "INSERT INTO t (v) VALUES (1)\0"s}) {
        auto refused = sql.execute(kName, query, json::array());
        // The size is printed because the NUL itself would not show in the failure message.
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
    // The transaction spans separate execute calls, so it stays open on the pool's connection
    // until something ends it. IMMEDIATE takes the write lock at once, not at the first write.
    ASSERT_TRUE(sql.execute(kName, "BEGIN IMMEDIATE", json::array()));
    ASSERT_TRUE(sql.execute(kName, "INSERT INTO t (v) VALUES (1)", json::array()));
    sql.rollback_open_transactions();
    auto rows = sql.select(kName, "SELECT count(*) AS n FROM t", json::array());
    ASSERT_TRUE(rows);
    // The inserted row is gone, so the transaction was undone and not committed.
    EXPECT_EQ((*rows)[0]["n"], 0);
    // SQLite refuses BEGIN inside an open transaction, so this success shows that the rollback
    // really ended the earlier one.
    EXPECT_TRUE(sql.execute(kName, "BEGIN IMMEDIATE", json::array()));
    EXPECT_TRUE(sql.execute(kName, "COMMIT", json::array()));
}

TEST_F(SqlInstancesTest, AHardenerThatFailsRefusesThePool) {
    // The second option is a callback that receives the raw connection while the pool is being
    // registered. Its error is expected to reach the caller unchanged, and the name must stay
    // unregistered.
    PoolOptions options{dir / "hard.sqlite", [](sqlite3*) -> Result<void> { return fail("could not harden"); }};
    auto result = sql.register_pool("sqlite:catalog-hard.sqlite", options);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "could not harden");
    EXPECT_FALSE(sql.contains("sqlite:catalog-hard.sqlite"));
}

// The highest resident size since the last reset of the peak, in KiB (none
// where the kernel does not let the peak be reset).
std::optional<long> reset_peak_rss() {
    // Writing 5 to this Linux file resets the process's peak resident size, the VmHWM value that
    // peak_rss_kib reads.
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    // The write is buffered, so without the flush a refusal by the kernel would not yet show in
    // the stream state tested next.
    clear.flush();
    if (!clear) return std::nullopt;
    // The zero just marks success: the caller tests whether a value is present and reads the peak
    // separately.
    return 0;
}
// Scans the process status for the VmHWM line and parses the number after its six-character label.
// std::stol skips the leading blanks and stops at the unit. The answer is -1 when the line is
// absent.
long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return -1;
}

TEST_F(SqlInstancesTest, ValuesAndQueryTextsAreCappedOnEveryConnection) {
    // The limits are in place before the hardener sees the connection.
    bool checked = false;
    PoolOptions options{dir / "limited.sqlite", [&](sqlite3* db) -> Result<void> {
                            // A new limit of -1 makes sqlite3_limit report the current value
                            // without changing it.
                            EXPECT_EQ(sqlite3_limit(db, SQLITE_LIMIT_LENGTH, -1), 16 * 1024 * 1024);
                            EXPECT_EQ(sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, -1), 1024 * 1024);
                            // The expectations inside the callback prove nothing if it is not
                            // called, so the flag records that it ran.
                            checked = true;
                            return {};
                        }};
    ASSERT_TRUE(sql.register_pool("sqlite:catalog-limited.sqlite", options));
    EXPECT_TRUE(checked);

    auto peak_reset = reset_peak_rss();
    const long rss_before = peak_rss_kib();
    auto started = std::chrono::steady_clock::now();
    // 20,000,000 bytes exceed the cap of 16,777,216. This runs on the fixture's pool, which has no
    // hardener, so the caps do not depend on one.
    auto too_big = sql.select(kName, "SELECT zeroblob(20000000) AS b", json::array());
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().message(), "string or blob too big");
    EXPECT_LT(took, std::chrono::seconds(1));
    // Without a reset, an earlier and higher peak could hide the growth, so the memory check is
    // skipped there.
    if (peak_reset) {
        EXPECT_LT(peak_rss_kib() - rss_before, 64 * 1024) << "KiB of peak growth";
    }

    // One boundary case. The refusal text matters just for rows that do not fit, and its default
    // is the message for an oversized value.
    struct Row {
        std::string what, query;
        json values;
        bool fits;
        std::string refusal = "string or blob too big";
    };
    const std::string long_text(16 * 1024 * 1024 + 1, 'v');
    // "SELECT 1 AS n" is 13 characters. With the full padding the query is 13 bytes over 1 MiB;
    // with padding.substr(13) it is exactly 1,048,576 bytes and still accepted. The hex case
    // doubles its input: 8,388,609 bytes become 16,777,218 characters, two past the value cap.
    const std::string padding(1024 * 1024, ' ');
    const std::vector<Row> rows = {
        {"a value of 16 MiB + 1", "SELECT length(zeroblob(16777217)) AS n", json::array(), false},
        {"a value of 16 MiB", "SELECT length(zeroblob(16777216)) AS n", json::array(), true},
        {"a text built past 16 MiB", "SELECT length(hex(zeroblob(8388609))) AS n", json::array(), false},
        {"a bound text over 16 MiB", "SELECT length($1) AS n", json::array({long_text}), false},
        {"a query text over 1 MiB", "SELECT 1 AS n" + padding, json::array(), false, "statement too long"},
        {"a query text of 1 MiB", "SELECT 1 AS n" + padding.substr(13), json::array(), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto answer = sql.select(kName, row.query, row.values);
        EXPECT_EQ(answer.has_value(), row.fits);
        if (!answer) {
            EXPECT_EQ(answer.error().message(), row.refusal);
        }
        // The same text goes through execute too, so both entry points must draw the line at the
        // same size.
        EXPECT_EQ(sql.execute(kName, row.query, row.values).has_value(), row.fits);
    }
    // The largest value that fits also fits the answer (about 32 MB of text). Its
    // sixteen million list items take long to free in a debug build: the child
    // checks them and ends without freeing them.
    auto largest = testing::run_in_child([&] {
        // Each zero byte costs about two characters in the answer, "0" and a comma, so 16,000,000
        // bytes give about 32,000,000, below the 33,554,432 allowed. The child reports 0 when the
        // list has full length.
        auto* answer = new Result<json>(sql.select(kName, "SELECT zeroblob(16000000) AS b", json::array()));
        return *answer && (**answer)[0]["b"].size() == 16'000'000u ? 0 : 1;
    });
    EXPECT_FALSE(largest.killed);
    EXPECT_EQ(largest.code, 0) << largest.describe();
}

TEST_F(SqlInstancesTest, AnAnswerOverItsRowsOrTextFailsAndThePoolGoesOn) {
    // The recursive query yields the numbers from 1 up to the bound limit, one per row, so $1 sets
    // the exact row count.
    const std::string rows_of = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT $1) SELECT x FROM c";
    auto most = sql.select(kName, rows_of, json::array({100'000}));
    ASSERT_TRUE(most) << most.error().message();
    EXPECT_EQ(most->size(), 100'000u);
    auto over = sql.select(kName, rows_of, json::array({100'001}));
    ASSERT_FALSE(over);
    // One row past 100,000 fails the whole select; the caller does not get a shortened list.
    EXPECT_EQ(over.error().message(), "The query answer is too large.");

    // One row of n quotes is [{"t":"\"…"}], 10 + 2n bytes: 32 MiB exactly at n = 16,777,211.
    const std::string quotes = "SELECT replace(printf('%.*c', $1, 'q'), 'q', '\"') AS t";
    // The value itself is 16,777,211 bytes, five under the cap for a single value, so this case
    // tests the size of the answer. Quotes are used because each one takes two bytes once escaped,
    // which means the limit counts escaped text.
    auto exact = sql.select(kName, quotes, json::array({16'777'211}));
    ASSERT_TRUE(exact) << exact.error().message();
    EXPECT_EQ(exact->dump().size(), 32u * 1024 * 1024);
    // One more quote adds two bytes to the answer, while the value is still four bytes under its
    // own cap. That is why the error is the one for answers and not "string or blob too big".
    auto one_more = sql.select(kName, quotes, json::array({16'777'212}));
    ASSERT_FALSE(one_more);
    EXPECT_EQ(one_more.error().message(), "The query answer is too large.");
    // Three rows of 12 MB each: the third is refused before it is built.
    auto many = sql.select(kName, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 3) "
                                  "SELECT hex(zeroblob(6000000)) AS h FROM c",
                           json::array());
    // Each hex text is 12,000,000 characters: two rows make 24 million and fit, a third would make
    // 36 million and pass 33,554,432.
    ASSERT_FALSE(many);
    EXPECT_EQ(many.error().message(), "The query answer is too large.");
    EXPECT_EQ(*sql.select(kName, "SELECT 1 AS n", json::array()), json::parse(R"([{"n":1}])"));
}

// The one case that waits for the real limit.
TEST_F(SqlInstancesTest, ACallRunningPastTenSecondsIsInterruptedAndThePoolAnswersNext) {
    auto started = std::chrono::steady_clock::now();
    // count(*) gives no row until the recursion ends, so a limit checked between rows would not
    // help; the statement must be stopped while SQLite is still computing its first row. The LIMIT
    // keeps the query finite in any case.
    auto endless = sql.select(kName,
                              "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 1000000000) "
                              "SELECT count(*) AS n FROM c",
                              json::array());
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(endless);
    EXPECT_EQ(endless.error().message(), "interrupted");
    // The lower bound shows that the call was not cut short, and the upper one leaves a second for
    // the interrupt to take effect.
    EXPECT_GE(took, kStatementWallTime);
    EXPECT_LT(took, std::chrono::seconds(11));
    // An interrupt must not stick to the connection, or this next statement would fail as well.
    EXPECT_EQ(*sql.select(kName, "SELECT count(*) AS n FROM t", json::array()), json::parse(R"([{"n":0}])"));
}

}  // namespace
}  // namespace quenmarrow::platform::sql
