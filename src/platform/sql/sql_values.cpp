// JSON <-> SQLite value conversion for bound parameters and result rows.
#include "platform/sql/sql_values.h"

#include <sqlite3.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

namespace quenmarrow::platform::sql {

// Positions count from 1, as SQLite numbers them. The result code is passed back unexamined, and
// bind_all turns anything but SQLITE_OK into an error.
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
            // SQLite integers are signed 64-bit. 9223372036854775807 still binds as an integer;
            // 9223372036854775808 would turn negative in the cast, so it binds as a double and may
            // lose low digits.
            if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return sqlite3_bind_int64(stmt, position, static_cast<std::int64_t>(number));
            return sqlite3_bind_double(stmt, position, static_cast<double>(number));
        }
        case Type::number_float:
            return sqlite3_bind_double(stmt, position, value.get<double>());
        case Type::string: {
            const auto& text = value.get_ref<const std::string&>();
            // The explicit length keeps any NUL inside the text, and SQLITE_TRANSIENT makes SQLite
            // take its own copy.
            return sqlite3_bind_text64(stmt, position, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
        case Type::array:
        case Type::object:
        case Type::binary: {
            // Compact form without indentation. The replace handler puts U+FFFD where a string
            // holds invalid UTF-8; the default handler would throw. The text dies with this block,
            // so the bind below must copy it.
            std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            return sqlite3_bind_text64(stmt, position, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
    }
    return sqlite3_bind_null(stmt, position);
}

namespace {

// A JSON string's text: quotes, two-character escapes and \u00XX for the other controls.
std::size_t quoted_size(std::string_view text) {
    // Starts with the two quotes. For the four characters a, quote, b, newline the sum is 2 + 1 +
    // 2 + 1 + 2 = 8. Bytes of multi-byte UTF-8 characters count one each, since they are written
    // unescaped.
    std::size_t size = 2;
    for (unsigned char c : text) {
        if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t')
            size += 2;
        else if (c < 0x20)
            size += 6;
        else
            size += 1;
    }
    return size;
}

std::size_t integer_size(std::int64_t value) {
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the conversion
    // cannot run out of room.
    char digits[24];
    return static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
}

// "[b,b,...]" with each byte in decimal.
std::size_t bytes_size(const unsigned char* bytes, int size) {
    // Two brackets and size - 1 commas make size + 1; an empty list is just its brackets. Bytes 7,
    // 42 and 200 give 4 + 1 + 2 + 3 = 10, the length of [7,42,200].
    std::size_t total = size > 0 ? 1 + static_cast<std::size_t>(size) : 2;
    for (int i = 0; i < size; ++i) total += bytes[i] >= 100 ? 3 : bytes[i] >= 10 ? 2 : 1;
    return total;
}

// The longest text a double takes (17 significant digits, sign, point, exponent).
constexpr std::size_t kDoubleSize = 24;

}  // namespace

// Charges each piece to the budget before building it. When it gives up midway, what was already
// taken stays deducted, so the budget is of no use for a further row; select abandons the whole
// answer then.
std::optional<nlohmann::json> read_row(sqlite3_stmt* stmt, std::size_t& text_left) {
    auto take = [&text_left](std::size_t size) {
        // Compared before subtracting, as the unsigned budget would otherwise wrap to a huge
        // number.
        if (size > text_left) return false;
        text_left -= size;
        return true;
    };
    if (!take(2)) return std::nullopt;
    auto row = nlohmann::json::object();
    const int columns = sqlite3_column_count(stmt);
    for (int column = 0; column < columns; ++column) {
        const char* name = sqlite3_column_name(stmt, column);
        std::string_view key = name ? name : "";
        // Key, colon and, after the first column, a comma. A single column id holding 7 costs 2 +
        // 4 + 1 + 1 = 8, the length of {"id":7}.
        if (!take(quoted_size(key) + 1 + (column > 0 ? 1 : 0))) return std::nullopt;
        // Columns sharing a name share one cell: the last value wins, though each one is charged.
        auto& cell = row[std::string(key)];
        switch (sqlite3_column_type(stmt, column)) {
            case SQLITE_INTEGER: {
                auto value = static_cast<std::int64_t>(sqlite3_column_int64(stmt, column));
                if (!take(integer_size(value))) return std::nullopt;
                cell = value;
                break;
            }
            case SQLITE_FLOAT:
                // Charged at the upper bound, not measured: 1.5 costs 24 although it prints in 3.
                if (!take(kDoubleSize)) return std::nullopt;
                cell = sqlite3_column_double(stmt, column);
                break;
            case SQLITE_TEXT: {
                // The text is fetched before its byte count, so the count describes the UTF-8
                // form.
                auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
                std::string_view value(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
                if (!take(quoted_size(value))) return std::nullopt;
                cell = std::string(value);
                break;
            }
            case SQLITE_BLOB: {
                // SQLite returns a null pointer for a zero-length BLOB; with size 0 neither the
                // count nor the loop reads through it.
                auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, column));
                const int size = sqlite3_column_bytes(stmt, column);
                if (!take(bytes_size(bytes, size))) return std::nullopt;
                // Set explicitly so that an empty BLOB reads as an empty list and not as null.
                cell = nlohmann::json::array();
                cell.get_ref<nlohmann::json::array_t&>().reserve(static_cast<std::size_t>(size));
                for (int i = 0; i < size; ++i) cell.push_back(bytes[i]);
                break;
            }
            default:
                if (!take(4)) return std::nullopt;
                cell = nullptr;
        }
    }
    return row;
}

}  // namespace quenmarrow::platform::sql
