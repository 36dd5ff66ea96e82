// List columns read through the quick path for plain texts must answer exactly
// what the strict reader answers, for texts it takes and texts it hands on.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "database/json_columns.h"
#include "database/sqlite_connection.h"
#include "json/json.h"

namespace quenmarrow::database {
namespace {

TEST(JsonColumns, ListsReadAsTheStrictReaderReadsThem) {
    auto c = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).value();
    const std::vector<std::string> texts = {
        "[]", "[\"\"]", "[\"alpha\",\"beta\",\"gamma\"]", "[\"a b\",\"~!@#$%^&*()[]{}:;,.<>?/|`'\"]",
        // Handed on, yet read: spaces, escapes, non-ASCII, a raw DEL.
        "[ ]", "[\"a\", \"b\"]", " [\"a\"]", "[\"a\\\"b\"]", "[\"a\\\\\"]", "[\"\\n\"]",
        "[\"\\u00e9\"]", "[\"caf\xc3\xa9\"]", "[\"\x7f\"]",
        // Refused: not lists of texts, cut short, or trailing.
        "", "[", "]", "[\"a\"", "[\"a]", "[\"a\",]", "[,\"a\"]", "[\"a\"\"b\"]", "[\"a\",\"b\"", "[1]",
        "[\"a\",null]", "[[\"a\"]]", "{\"a\":1}", "[\"a\"] x", "[\"a\"]]", "[\"\x01\"]", "[\"\xff\"]"};
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        auto row = c.prepare("SELECT ?1").value();
        ASSERT_TRUE(row.bind(1, text));
        ASSERT_TRUE(row.step().value());
        auto read = json_array_from_row(row, 0);
        auto strict = json::read_text<std::vector<std::string>>(text);
        ASSERT_EQ(read.has_value(), strict.has_value());
        if (strict)
            EXPECT_EQ(*read, *strict);
        else
            EXPECT_EQ(read.error().message(), row.conversion_error(0, strict.error().message()).message());
    }
}

}  // namespace
}  // namespace quenmarrow::database
