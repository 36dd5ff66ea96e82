// One library database connection shared by the journal writes of a
// transaction, so that each write does not open (and, as the last connection,
// checkpoint on close) a database of its own. Every commit is still durable
// when it returns; only the connection is kept.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "database/library_database.h"
#include "error/core_error.h"

namespace quenmarrow::plans {

class JournalDatabase {
public:
    // Opened on first use.
    static std::shared_ptr<JournalDatabase> of(const std::filesystem::path& library_root);

    const std::filesystem::path& library_root() const { return library_root_; }
    // Held for the duration of one journal write: the connection is not for two threads at once.
    std::mutex& mutex() { return mutex_; }
    // The open connection; must be called with the mutex held.
    Result<database::LibraryDatabase*> get();

private:
    explicit JournalDatabase(std::filesystem::path library_root) : library_root_(std::move(library_root)) {}
    std::filesystem::path library_root_;
    std::mutex mutex_;
    std::unique_ptr<database::LibraryDatabase> database_;
    pid_t opened_in_ = 0;
};

// The shared connection when it is of `library_root`, else one opened for this use alone.
class DatabaseUse {
public:
    static Result<DatabaseUse> of(const std::filesystem::path& library_root, JournalDatabase* shared);
    database::LibraryDatabase* operator->() { return owned_ ? &*owned_ : shared_; }
    database::LibraryDatabase& operator*() { return *operator->(); }

private:
    std::optional<database::LibraryDatabase> owned_;
    database::LibraryDatabase* shared_ = nullptr;
};

}  // namespace quenmarrow::plans
