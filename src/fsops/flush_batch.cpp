// FlushQueue on a WorkerQueue. Its workers only flush and set modes through the
// seam and record errno numbers, so they allocate nothing and no exception
// leaves them.
#include "fsops/flush_batch.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/sys/sys.h"

namespace quenmarrow::fsops {
namespace {

namespace sys = platform::sys;

}  // namespace

void start_write_back(int fd) { (void)sys::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

int FlushQueue::flush_one(Item& item) noexcept {
    int error = 0;
    try {
        if (item.mode_before) {
            if (auto changed = sys::fchmod(item.fd.get(), *item.mode_before); !changed) error = changed.error();
        }
        while (error == 0) {
            auto synced = sys::fsync(item.fd.get());
            if (synced) break;
            if (synced.error() != EINTR) {
                error = synced.error();
                break;
            }
        }
        if (error == 0 && item.mode_after) {
            if (auto changed = sys::fchmod(item.fd.get(), *item.mode_after); !changed)
                error = changed.error();
        }
        item.fd.reset();
    } catch (...) {
        error = EIO;
    }
    return error;
}

void FlushQueue::add(platform::sys::UniqueFd fd, std::optional<mode_t> mode_after) {
    queue_.push(Item{std::move(fd), mode_after, std::nullopt});
}

void FlushQueue::add_side(platform::sys::UniqueFd fd, mode_t mode) {
    queue_.push(Item{std::move(fd), std::nullopt, mode});
}

Result<void> FlushQueue::finish() {
    for (const int error : queue_.drain())
        if (error != 0) return fail(CoreError::from_os(error));
    return {};
}

}  // namespace quenmarrow::fsops
