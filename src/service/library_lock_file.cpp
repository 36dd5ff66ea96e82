// The lock file is opened afresh for every hold, through the no-follow walk that
// insists on a regular file, and locked through the seam; a signal does not end the wait.
#include "service/library_lock_file.h"

#include <sys/file.h>

#include <cerrno>

#include "fsops/regular_files.h"
#include "platform/sys/sys.h"
#include "service/path_guards.h"

namespace quenmarrow::service {

namespace sys = platform::sys;

Result<LibraryExecutionFileLock> LibraryExecutionFileLock::acquire(
    const std::filesystem::path& library_root) {
    const std::filesystem::path relative = "Library Data/plan-execution.lock";
    QM_TRY(enforce_test_path(library_root / relative));
    auto fd = QM_TRY(fsops::open_or_create_regular_file_for_update(library_root, relative));
    for (;;) {
        auto locked = sys::flock(fd.get(), LOCK_EX);
        if (locked) break;
        if (locked.error() == EINTR) continue;
        return fail("Could not lock library execution: " + CoreError::from_os(locked.error()).message());
    }
    return LibraryExecutionFileLock(std::move(fd));
}

LibraryExecutionFileLock::~LibraryExecutionFileLock() {
    if (fd_.get() >= 0) (void)sys::flock(fd_.get(), LOCK_UN);
}

}  // namespace quenmarrow::service
