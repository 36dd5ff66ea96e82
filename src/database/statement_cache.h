// The idle prepared statements of each open connection, by their SQL text.
// The same few statements run for every entry of a scan or a refresh, and
// compiling one again every time costs more than running it. A statement
// comes back here when its owner drops it, reset and without bindings; once
// its connection is closing it is finalized instead.
#pragma once

#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace quenmarrow::database::statement_cache {

// Starts keeping the connection's statements.
void open(sqlite3* db);
// Finalizes the connection's idle statements and keeps none from now on; before it is closed.
void close(sqlite3* db) noexcept;
// An idle statement of the connection compiled from exactly this text, or null.
sqlite3_stmt* take(sqlite3* db, std::string_view sql);
// Keeps a statement that is done with for its connection, or finalizes it.
void give_back(sqlite3* db, sqlite3_stmt* statement) noexcept;

}  // namespace quenmarrow::database::statement_cache
