// Strict readers and the writer of JSON columns.
#include "database/json_columns.h"

#include "json/json.h"

namespace quenmarrow::database {

Result<std::vector<std::string>> json_array_from_row(const Statement& row, int column) {
    std::string text = QM_TRY(row.text(column));
    auto list = json::read_text<std::vector<std::string>>(text);
    if (!list) return fail(row.conversion_error(column, list.error().message()));
    return std::move(*list);
}

Result<json::Value> json_value_from_row(const Statement& row, int column) {
    std::string text = QM_TRY(row.text(column));
    auto value = json::parse_value(text);
    if (!value) return fail(row.conversion_error(column, value.error().text()));
    return std::move(*value);
}

Result<std::vector<std::string>> json_array_or_empty(const Statement& row, int column) {
    if (row.is_null(column)) return std::vector<std::string>();
    return json_array_from_row(row, column);
}

std::string json_list_text(const std::vector<std::string>& values) { return json::write_text(values); }

}  // namespace quenmarrow::database
