// FlushQueue on a WorkerQueue, and the single flush beside a step. Their threads
// only flush and set modes through the seam and record errno numbers, so they
// allocate nothing and no exception leaves them.
#include "fsops/flush_batch.h"

#include <fcntl.h>

#include <cerrno>

#include "common/worker_threads.h"
#include "fsops/os_result.h"
#include "platform/sys/sys.h"

namespace quenmarrow::fsops {
// Runs flushes on worker threads and turns each outcome into an errno value. flush_beside pairs
// one flush with a step on the calling thread, while FlushQueue passes its items to flush_one and
// collects the numbers in finish. Both rely on flush_errno, which retries on EINTR and reports a
// thrown exception as EIO, since it may not throw.
int flush_errno(int fd) noexcept {
    try {
        for (;;) {
            auto synced = sys::fsync(fd);
            if (synced) return 0;
            if (synced.error() != EINTR) return synced.error();
        }
    } catch (...) {
        return EIO;
    }
}

Result<platform::sys::UniqueFd> folder_to_flush(const std::string& path) {
    return os_result(sys::openat(AT_FDCWD, path, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
}

void start_write_back(int fd) { (void)sys::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

Result<void> flush_beside(int fd, const std::function<Result<void>()>& step) {
    int error = 0;
    bool flushing = false;
    Result<void> stepped;
    {
        // The inner scope ends the group before `error` is read, because the thread writes to that
        // local by reference.
        common::WorkerGroup flusher;
        flushing = flusher.start([fd, &error]() noexcept { error = flush_errno(fd); });
        stepped = step();
    }
    // Without a thread the flush happens here, but only after a successful step; a failed step is
    // returned with no flush.
    if (!flushing && stepped) error = flush_errno(fd);
    QM_TRY(std::move(stepped));
    if (error != 0) return fail(CoreError::from_os(error));
    return {};
}

int FlushQueue::flush_one(Item& item) noexcept {
    int error = 0;
    try {
        if (item.mode_before) {
            if (auto changed = sys::fchmod(item.fd.get(), *item.mode_before); !changed) error = changed.error();
        }
        if (error == 0) error = flush_errno(item.fd.get());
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
    // Results of 0, ENOSPC and EIO give ENOSPC: the first failure wins and later ones are dropped.
    for (const int error : queue_.drain())
        if (error != 0) return fail(CoreError::from_os(error));
    return {};
}

}  // namespace quenmarrow::fsops
