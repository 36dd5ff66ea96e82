// Connection: owns one sqlite3 handle, closed when dropped (SQLite rolls back a
// transaction still open then). Every failure becomes CoreError::from_sqlite with
// the connection's extended code and message. SQL text given here is always
// built-in; values reach SQLite only through bound parameters (Statement).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "error/core_error.h"

struct sqlite3;

namespace quenmarrow::database {

class Statement;

class Connection {
public:
    // Flags are SQLite's SQLITE_OPEN_* bits. A name holding a NUL byte is
    // refused with EINVAL before SQLite sees it.
    static Result<Connection> open(const std::string& filename, int flags);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    sqlite3* handle() const noexcept { return db_; }

    Result<void> set_busy_timeout(std::chrono::milliseconds timeout);
    // Runs built-in statements one after another, each committing on its own;
    // the first failure stops the batch and the earlier statements stay.
    Result<void> execute_batch(std::string_view sql);
    Result<Statement> prepare(std::string_view sql) const;
    // Prepares, binds and runs a statement that returns no rows; gives the
    // number of rows it changed.
    template <class... Args>
    Result<std::int64_t> execute(std::string_view sql, const Args&... args) const;

    std::int64_t changes() const noexcept;
    bool in_transaction() const noexcept;
    // SQLite's primary result code of the last failure.
    int last_error_code() const noexcept;
    // The connection's last error as CoreError.
    CoreError last_error() const;

private:
    explicit Connection(sqlite3* db) noexcept : db_(db) {}
    sqlite3* db_ = nullptr;
};

}  // namespace quenmarrow::database

#include "database/sqlite_statement.h"

namespace quenmarrow::database {

template <class... Args>
Result<std::int64_t> Connection::execute(std::string_view sql, const Args&... args) const {
    Statement statement = QM_TRY(prepare(sql));
    QM_TRY(statement.bind_all(args...));
    QM_TRY(statement.run());
    return changes();
}

}  // namespace quenmarrow::database
