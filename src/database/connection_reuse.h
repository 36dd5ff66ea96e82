// Keeping a library database's connections for the length of one operation that
// opens it many times, such as a plan's confirmation. While a Scope of a file
// lives, a connection of that file that is dropped is kept idle and handed to
// the next open of the file with the same flags, instead of each open starting a
// connection of its own, SQLite flushing the folder on each new connection's
// first commit, and the last close checkpointing and removing the write-ahead
// log. Every commit is still flushed as before. Connections never cross a fork.
#pragma once

#include <filesystem>
#include <string>

struct sqlite3;

namespace quenmarrow::database::connection_reuse {

// "Library Data/quenmarrow.sqlite" of the library root, as LibraryDatabase opens it.
std::string library_database_file(const std::filesystem::path& library_root);

class Scope {
public:
    explicit Scope(std::string file);
    // Closes the file's idle connections once the last scope of it ends.
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    std::string file_;
};

// An idle connection of the file opened with these flags, or null.
sqlite3* take(const std::string& file, int flags);
// A connection just opened: kept when it is dropped while a scope of its file lives.
void opened(sqlite3* db, const std::string& file, int flags);
// Keeps a dropped connection that was opened inside a scope still living, when it
// is idle (no transaction, no statement running); false when the caller must close it.
bool keep(sqlite3* db) noexcept;

}  // namespace quenmarrow::database::connection_reuse
