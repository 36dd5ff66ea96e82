/*
 * One process-wide table, guarded by a mutex, decides whether a dropped SQLite connection is
 * parked for reuse or left to its caller to close. A file has an entry while scopes of it are
 * counted; opened() registers a handle, take() lends out a parked one, and keep() parks it again.
 * A lent handle stays registered, which is how keep() finds its file and flags. The end of the
 * last scope closes what is parked then.
 */
#include "database/connection_reuse.h"

#include <sqlite3.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "database/statement_cache.h"

namespace quenmarrow::database::connection_reuse {
namespace {

using Key = std::pair<std::string, int>;  // file, open flags

struct Kept {
    int scopes = 0;
    std::map<int, std::vector<sqlite3*>> idle;  // by open flags
};

struct State {
    std::mutex mutex;
    pid_t pid = 0;
    std::map<std::string, Kept> files;
    std::map<sqlite3*, Key> opened;  // the connections that may be kept
};

// Never destroyed: a connection may still be dropped during static destruction.
// Must be called with the mutex held. A child of a fork forgets its parent's connections.
State& state_locked(State& state) {
    // The parent's handles are dropped without closing them, since a SQLite connection must not be
    // used in a forked child, not even to close it.
    if (state.pid != ::getpid()) {
        state.files.clear();
        state.opened.clear();
        state.pid = ::getpid();
    }
    return state;
}

State& shared() {
    static auto* const state = new State;
    return *state;
}

bool busy(sqlite3* db) {
    if (sqlite3_get_autocommit(db) == 0) return true;
    for (sqlite3_stmt* statement = sqlite3_next_stmt(db, nullptr); statement != nullptr;
         statement = sqlite3_next_stmt(db, statement))
        if (sqlite3_stmt_busy(statement) != 0) return true;
    return false;
}

}  // namespace

std::string library_database_file(const std::filesystem::path& library_root) {
    return (library_root / "Library Data" / "quenmarrow.sqlite").string();
}

Scope::Scope(std::string file) : file_(std::move(file)) {
    auto& all = shared();
    std::lock_guard lock(all.mutex);
    ++state_locked(all).files[file_].scopes;
}

Scope::~Scope() {
    std::vector<sqlite3*> closing;
    {
        auto& all = shared();
        std::lock_guard lock(all.mutex);
        auto& state = state_locked(all);
        auto found = state.files.find(file_);
        // No entry is found when a fork cleared the table after this scope began. With nested
        // scopes, 2 becomes 1 and the connections stay.
        if (found == state.files.end() || --found->second.scopes > 0) return;
        for (auto& [flags, idle] : found->second.idle)
            for (sqlite3* db : idle) {
                state.opened.erase(db);
                closing.push_back(db);
            }
        state.files.erase(found);
    }
    // Closed after the lock is released, so other threads do not wait for file work.
    for (sqlite3* db : closing) {
        statement_cache::close(db);
        sqlite3_close_v2(db);
    }
}

sqlite3* take(const std::string& file, int flags) {
    auto& all = shared();
    std::lock_guard lock(all.mutex);
    auto& state = state_locked(all);
    auto found = state.files.find(file);
    if (found == state.files.end()) return nullptr;
    auto& idle = found->second.idle[flags];
    if (idle.empty()) return nullptr;
    sqlite3* db = idle.back();
    idle.pop_back();
    return db;
}

void opened(sqlite3* db, const std::string& file, int flags) {
    auto& all = shared();
    std::lock_guard lock(all.mutex);
    auto& state = state_locked(all);
    // Assigning replaces an old entry, as a new connection can get the address of a closed one.
    if (state.files.contains(file)) state.opened[db] = {file, flags};
}

bool keep(sqlite3* db) noexcept {
    auto& all = shared();
    std::lock_guard lock(all.mutex);
    auto& state = state_locked(all);
    auto registered = state.opened.find(db);
    if (registered == state.opened.end()) return false;
    const auto key = registered->second;
    auto found = state.files.find(key.first);
    if (found == state.files.end() || busy(db)) {
        // The caller will now close the handle, so its address must not stay registered.
        state.opened.erase(registered);
        return false;
    }
    // push_back may run out of memory, and an exception leaving a noexcept function would end the
    // process.
    try {
        found->second.idle[key.second].push_back(db);
    } catch (...) {
        state.opened.erase(registered);
        return false;
    }
    return true;
}

}  // namespace quenmarrow::database::connection_reuse
