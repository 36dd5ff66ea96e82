// Printable names of the seam's call kinds; they appear in recorded call lists.
#include "platform/sys/calls.h"

namespace quenmarrow::platform::sys {

// The views point at string literals, so a recorded name stays valid for the life of the process
// and needs no copy. A kind added to the enum needs its own case here, or it is recorded as
// unknown.
std::string_view call_name(Call call) noexcept {
    switch (call) {
        case Call::openat: return "openat";
        case Call::close: return "close";
        case Call::dup: return "dup";
        case Call::fstat: return "fstat";
        case Call::fstatat: return "fstatat";
        case Call::statx: return "statx";
        case Call::mkdirat: return "mkdirat";
        case Call::renameat: return "renameat";
        // Kept apart from renameat, so a recorded list shows which of the two calls was made.
        case Call::renameat2: return "renameat2";
        case Call::unlinkat: return "unlinkat";
        case Call::fsync: return "fsync";
        case Call::fdatasync: return "fdatasync";
        case Call::sync_file_range: return "sync_file_range";
        case Call::fchmod: return "fchmod";
        case Call::ftruncate: return "ftruncate";
        case Call::flock: return "flock";
        case Call::lseek: return "lseek";
        case Call::read: return "read";
        case Call::write: return "write";
        case Call::symlinkat: return "symlinkat";
        case Call::readlinkat: return "readlinkat";
        case Call::getdents: return "getdents";
        case Call::realpath: return "realpath";
        case Call::inotify_init1: return "inotify_init1";
        case Call::inotify_add_watch: return "inotify_add_watch";
        case Call::inotify_rm_watch: return "inotify_rm_watch";
        case Call::eventfd: return "eventfd";
        case Call::poll: return "poll";
    }
    // Reached only by a value without a case above, such as an integer cast to Call; the function
    // is noexcept and answers with text.
    return "unknown";
}

}  // namespace quenmarrow::platform::sys
