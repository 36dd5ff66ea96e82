/*
 * Opens the library database on first need, keeps that connection for later journal writes in the
 * same process, and lends it out or opens a separate one when the library differs.
 */
#include "plans/journal_database.h"

#include <unistd.h>

namespace quenmarrow::plans {

std::shared_ptr<JournalDatabase> JournalDatabase::of(const std::filesystem::path& library_root) {
    return std::shared_ptr<JournalDatabase>(new JournalDatabase(library_root));
}

// release() drops the pointer without running the destructor, so a child process never closes the
// parent's connection. A failed open leaves the pointer empty, and the next call tries again.
Result<database::LibraryDatabase*> JournalDatabase::get() {
    // A connection must not cross a fork: a child leaves the parent's alone and opens its own.
    if (database_ && opened_in_ != ::getpid()) (void)database_.release();
    if (!database_) {
        database_ = std::make_unique<database::LibraryDatabase>(
            QM_TRY(database::LibraryDatabase::open(library_root_)));
        opened_in_ = ::getpid();
    }
    return database_.get();
}

// The roots are compared as written, so another spelling of the same folder gets its own
// connection. A shared connection is only borrowed: the JournalDatabase must outlive this object.
Result<DatabaseUse> DatabaseUse::of(const std::filesystem::path& library_root, JournalDatabase* shared) {
    DatabaseUse use;
    if (shared && shared->library_root() == library_root) {
        use.shared_ = QM_TRY(shared->get());
        return use;
    }
    use.owned_ = QM_TRY(database::LibraryDatabase::open(library_root));
    return use;
}

}  // namespace quenmarrow::plans
