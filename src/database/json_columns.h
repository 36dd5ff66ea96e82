// JSON-list and JSON-value columns: a compact array of texts written by the JSON
// writer, read back strictly. A column that is not text or does not parse fails
// the row read with the statement's conversion error at that position, so a
// query never reads a malformed list as empty.
#pragma once

#include <string>
#include <vector>

#include "database/sqlite_statement.h"
#include "json/value.h"

namespace quenmarrow::database {

Result<std::vector<std::string>> json_array_from_row(const Statement& row, int column);
Result<json::Value> json_value_from_row(const Statement& row, int column);
// The same, with NULL read as an empty list (a left join that found nothing).
Result<std::vector<std::string>> json_array_or_empty(const Statement& row, int column);

// Compact JSON array text of the list.
std::string json_list_text(const std::vector<std::string>& values);

}  // namespace quenmarrow::database
