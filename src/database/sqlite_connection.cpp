// Opening, closing and error conversion of one sqlite3 connection.
#include "database/sqlite_connection.h"

#include <sqlite3.h>

#include <cerrno>
#include <utility>

#include "database/connection_reuse.h"
#include "database/statement_cache.h"

namespace quenmarrow::database {

namespace {

// Nothing reads SQLite's memory counters, and keeping them takes a process-wide
// mutex on every allocation, which threads with connections of their own then
// wait on. Only possible before SQLite starts; later it is refused, harmlessly.
void configure_sqlite_once() {
    static const bool configured = [] {
        (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)configured;
}

}  // namespace

Result<Connection> Connection::open(const std::string& filename, int flags) {
    // SQLite reads the name up to its first NUL and would open another file.
    if (filename.find('\0') != std::string::npos) return fail(CoreError::from_os(EINVAL));
    if (sqlite3* idle = connection_reuse::take(filename, flags)) return Connection(idle);
    configure_sqlite_once();
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(filename.c_str(), &raw, flags, nullptr);
    Connection connection(raw);  // owns the handle even when the open failed
    if (rc != SQLITE_OK) {
        if (raw == nullptr) return fail(CoreError::from_sqlite(rc, sqlite3_errstr(rc)));
        return fail(connection.last_error());
    }
    sqlite3_extended_result_codes(raw, 1);
    statement_cache::open(raw);
    return connection;
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

namespace {

// The idle statements go first; one still in use is finalized when it is dropped.
void close_or_keep(sqlite3* db) noexcept {
    if (db == nullptr || connection_reuse::keep(db)) return;
    statement_cache::close(db);
    sqlite3_close_v2(db);
}

}  // namespace

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close_or_keep(db_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

Connection::~Connection() { close_or_keep(db_); }

Result<void> Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
    if (sqlite3_busy_timeout(db_, static_cast<int>(timeout.count())) != SQLITE_OK) return fail(last_error());
    return {};
}

Result<void> Connection::execute_batch(std::string_view sql) {
    // A kept statement of exactly this text is the whole batch, so one-statement
    // batches run per entry (savepoints, BEGIN, COMMIT) compile once. Only the
    // whole text is looked up: hashing every rest of a long batch would cost
    // time quadratic in its length.
    if (auto* idle = statement_cache::take(db_, sql)) {
        Statement statement(idle, db_);
        return statement.run();
    }
    while (!sql.empty()) {
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
        if (rc != SQLITE_OK) return fail(last_error());
        sql.remove_prefix(static_cast<std::size_t>(tail - sql.data()));
        if (raw == nullptr) continue;  // whitespace or a comment
        Statement statement(raw, db_);
        QM_TRY(statement.run());
    }
    return {};
}

Result<Statement> Connection::prepare(std::string_view sql) const {
    if (auto* idle = statement_cache::take(db_, sql)) return Statement(idle, db_);
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    if (rc != SQLITE_OK) return fail(last_error());
    if (raw == nullptr) return fail("SQL statement is empty");
    return Statement(raw, db_);
}

std::int64_t Connection::changes() const noexcept { return sqlite3_changes64(db_); }

bool Connection::in_transaction() const noexcept { return sqlite3_get_autocommit(db_) == 0; }

int Connection::last_error_code() const noexcept { return sqlite3_errcode(db_); }

CoreError Connection::last_error() const {
    return CoreError::from_sqlite(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
}

}  // namespace quenmarrow::database
