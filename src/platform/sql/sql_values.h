// The mapping between JSON values and SQLite values of the front-end SQL
// service: null, booleans (0/1), integers, floats and texts bind as themselves,
// arrays and objects as their JSON text; BLOB columns read as lists of bytes.
#pragma once

#include <nlohmann/json.hpp>

struct sqlite3_stmt;

namespace quenmarrow::platform::sql {

// An SQLite result code.
int bind_value(sqlite3_stmt* stmt, int position, const nlohmann::json& value);
nlohmann::json read_row(sqlite3_stmt* stmt);

}  // namespace quenmarrow::platform::sql
