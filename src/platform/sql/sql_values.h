// The mapping between JSON values and SQLite values of the front-end SQL
// service: null, booleans (0/1), integers, floats and texts bind as themselves,
// arrays and objects as their JSON text; BLOB columns read as lists of bytes.
// A row's size is its compact JSON text, as the answer will be written.
#pragma once

#include <cstddef>
#include <optional>

#include <nlohmann/json.hpp>

struct sqlite3_stmt;

namespace quenmarrow::platform::sql {

// An SQLite result code.
int bind_value(sqlite3_stmt* stmt, int position, const nlohmann::json& value);
// The row as an object keyed by column name, or none when its JSON text would
// take more than `text_left` bytes. Each value's text is counted before the
// value is built, and `text_left` shrinks by what the row takes.
std::optional<nlohmann::json> read_row(sqlite3_stmt* stmt, std::size_t& text_left);

}  // namespace quenmarrow::platform::sql
