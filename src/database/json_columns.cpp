// Strict readers and the writer of JSON columns.
#include "database/json_columns.h"

#include <optional>
#include <string_view>

#include "json/json.h"

namespace quenmarrow::database {

namespace {

// The compact list of plain texts (printable ASCII without quote or backslash),
// as the writer makes it for tags and categories, read without a value tree:
// every text of this form is JSON that the strict reader reads the same way.
// Any other text, accepted or not, is none and goes to the strict reader.
std::optional<std::vector<std::string>> plain_text_list(std::string_view text) {
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
    std::vector<std::string> list;
    const std::size_t end = text.size() - 1;
    std::size_t at = 1;
    if (at == end) return list;
    for (;;) {
        if (text[at] != '"') return std::nullopt;
        const std::size_t start = ++at;
        for (; at < end && text[at] != '"'; ++at)
            if (text[at] < 0x20 || text[at] > 0x7e || text[at] == '\\') return std::nullopt;
        if (at == end) return std::nullopt;
        list.emplace_back(text.substr(start, at - start));
        if (++at == end) return list;
        if (text[at] != ',') return std::nullopt;
        ++at;
    }
}

}  // namespace

Result<std::vector<std::string>> json_array_from_row(const Statement& row, int column) {
    std::string text = QM_TRY(row.text(column));
    if (auto plain = plain_text_list(text)) return std::move(*plain);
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
