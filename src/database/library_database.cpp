// Opening a library database: the connection settings, then the schema ladder
// under BEGIN IMMEDIATE with the version read again once the write lock is held,
// so two connections opening an old file never both run a check-then-ALTER step.
#include "database/library_database.h"

#include <sqlite3.h>

#include <thread>

#include "database/connection_reuse.h"
#include "database/schema_ladder.h"
#include "database/sqlite_transaction.h"

namespace quenmarrow::database {

namespace {

constexpr auto kBusyTimeout = std::chrono::seconds(5);

bool is_wal(std::string_view mode) {
    if (mode.size() != 3) return false;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(mode[0]) == 'w' && lower(mode[1]) == 'a' && lower(mode[2]) == 'l';
}

Result<std::string> journal_mode(Connection& connection) {
    // Finalized before any change: a pending row keeps a read transaction open.
    Statement query = QM_TRY(connection.prepare("PRAGMA journal_mode"));
    if (!QM_TRY(query.step())) return std::string();
    return query.any_text(0);
}

// Two connections switching a file to WAL at once both hold a shared lock and
// both need the exclusive one; SQLite then answers one of them "database is
// locked" at once, without its busy handler. Retried within the busy timeout.
Result<void> ensure_wal(Connection& connection) {
    const auto deadline = std::chrono::steady_clock::now() + kBusyTimeout;
    for (;;) {
        if (is_wal(QM_TRY(journal_mode(connection)))) return {};
        Statement set = QM_TRY(connection.prepare("PRAGMA journal_mode = WAL"));
        auto switched = set.run();
        if (switched) return {};
        if (connection.last_error_code() != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline)
            return fail(switched.error());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace

Result<LibraryDatabase> LibraryDatabase::open(const std::filesystem::path& library_root) {
    const std::string file = connection_reuse::library_database_file(library_root);
    constexpr int kFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    // Inside a scope of the file this may be a kept connection; its set-up is then already made.
    Connection connection = QM_TRY(Connection::open(file, kFlags));
    QM_TRY(connection.set_busy_timeout(kBusyTimeout));
    QM_TRY(ensure_wal(connection));
    QM_TRY(connection.execute_batch("PRAGMA foreign_keys = ON"));
    QM_TRY(bring_schema_up_to_date(connection));
    // Only a connection whose set-up succeeded may be handed on.
    connection_reuse::opened(connection.handle(), file, kFlags);
    return LibraryDatabase(std::move(connection));
}

}  // namespace quenmarrow::database
