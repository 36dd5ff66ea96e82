// Statement: owns one prepared sqlite3_stmt, finalized when dropped. Inputs are
// bound as positional parameters (1-based); columns are read by position with
// type checks, so a value of the wrong SQLite type fails the read instead of
// being coerced.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "error/core_error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quenmarrow::database {

class Connection;

// The named point reached before every statement that writes starts its first step.
inline constexpr std::string_view kWritePoint = "database.write";

// A BLOB parameter (text parameters bind as TEXT).
struct Blob {
    std::string_view bytes;
};

class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    Result<void> bind(int index, std::int64_t value);
    Result<void> bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Result<void> bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
    Result<void> bind(int index, std::string_view value);
    Result<void> bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    Result<void> bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Result<void> bind(int index, Blob value);
    Result<void> bind(int index, std::nullopt_t);
    template <class T>
    Result<void> bind(int index, const std::optional<T>& value) {
        if (!value) return bind(index, std::nullopt);
        return bind(index, *value);
    }
    template <class... Args>
    Result<void> bind_all(const Args&... args) {
        int index = 0;
        Result<void> result;
        ((result = result ? bind(++index, args) : result), ...);
        return result;
    }

    // One step: true when a row is current, false when the statement is done.
    Result<bool> step();
    // Steps to the end, ignoring any rows (for statements that return none).
    Result<void> run();
    // Makes the statement ready to run again with new bindings.
    Result<void> reset();

    // Column readers for the current row.
    bool is_null(int column) const;
    Result<std::string> text(int column) const;
    Result<std::optional<std::string>> optional_text(int column) const;
    Result<std::int64_t> integer(int column) const;
    Result<std::optional<std::int64_t>> optional_integer(int column) const;
    // INTEGER 0 is false, any other integer true.
    Result<bool> flag(int column) const;
    // Any column's value as UTF-8 text, whatever the file's encoding (NULL
    // gives the empty text).
    std::string any_text(int column) const;

    // "Invalid column type {type} at index: {i}, name: {name}".
    CoreError invalid_column_type(int column) const;
    // "Conversion error from type {type} at index: {i}, {message}": a column that
    // holds the right SQLite type but does not read as its record.
    CoreError conversion_error(int column, std::string_view message) const;

private:
    friend class Connection;
    Statement(sqlite3_stmt* statement, sqlite3* db) noexcept : statement_(statement), db_(db) {}
    CoreError last_error() const;

    sqlite3_stmt* statement_ = nullptr;
    sqlite3* db_ = nullptr;
};

}  // namespace quenmarrow::database
