// JSON <-> SQLite value conversion for bound parameters and result rows.
#include "platform/sql/sql_values.h"

#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <string>

namespace quenmarrow::platform::sql {

int bind_value(sqlite3_stmt* stmt, int position, const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::null:
        case Type::discarded:
            return sqlite3_bind_null(stmt, position);
        case Type::boolean:
            return sqlite3_bind_int64(stmt, position, value.get<bool>() ? 1 : 0);
        case Type::number_integer:
            return sqlite3_bind_int64(stmt, position, value.get<std::int64_t>());
        case Type::number_unsigned: {
            auto number = value.get<std::uint64_t>();
            if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return sqlite3_bind_int64(stmt, position, static_cast<std::int64_t>(number));
            return sqlite3_bind_double(stmt, position, static_cast<double>(number));
        }
        case Type::number_float:
            return sqlite3_bind_double(stmt, position, value.get<double>());
        case Type::string: {
            const auto& text = value.get_ref<const std::string&>();
            return sqlite3_bind_text64(stmt, position, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
        case Type::array:
        case Type::object:
        case Type::binary: {
            std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            return sqlite3_bind_text64(stmt, position, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
    }
    return sqlite3_bind_null(stmt, position);
}

nlohmann::json read_row(sqlite3_stmt* stmt) {
    auto row = nlohmann::json::object();
    const int columns = sqlite3_column_count(stmt);
    for (int column = 0; column < columns; ++column) {
        const char* name = sqlite3_column_name(stmt, column);
        auto& cell = row[name ? name : ""];
        switch (sqlite3_column_type(stmt, column)) {
            case SQLITE_INTEGER:
                cell = static_cast<std::int64_t>(sqlite3_column_int64(stmt, column));
                break;
            case SQLITE_FLOAT:
                cell = sqlite3_column_double(stmt, column);
                break;
            case SQLITE_TEXT: {
                auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
                cell = std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
                break;
            }
            case SQLITE_BLOB: {
                auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, column));
                const int size = sqlite3_column_bytes(stmt, column);
                cell = nlohmann::json::array();
                for (int i = 0; i < size; ++i) cell.push_back(bytes[i]);
                break;
            }
            default:
                cell = nullptr;
        }
    }
    return row;
}

}  // namespace quenmarrow::platform::sql
