// FlushQueue. Workers start with the first file and live until the queue is
// dropped; they only flush and set modes through the seam and record errno
// numbers, so they allocate nothing and no exception leaves them. When no
// worker can be started the calling thread flushes each file as it is added.
#include "fsops/flush_batch.h"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

#include "platform/sys/sys.h"

namespace quenmarrow::fsops {
namespace {

namespace sys = platform::sys;
constexpr int kPending = -1;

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

void FlushQueue::start_workers() {
    started_ = true;
    try {
        for (std::size_t i = 0; i < kFlushThreads; ++i) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        // Fewer workers, or none: then add() flushes on the calling thread.
    }
}

void FlushQueue::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        items_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        Item item = std::move(queue_.front());
        queue_.pop_front();
        ++in_flight_;
        lock.unlock();
        progress_.notify_all();
        const int error = flush_one(item);
        lock.lock();
        outcome_[item.index] = error;
        --in_flight_;
        progress_.notify_all();
    }
}

void FlushQueue::add(platform::sys::UniqueFd fd, std::optional<mode_t> mode_after) {
    push(Item{std::move(fd), mode_after, 0, std::nullopt});
}

void FlushQueue::add_side(platform::sys::UniqueFd fd, mode_t mode) {
    push(Item{std::move(fd), std::nullopt, 0, mode});
}

void FlushQueue::push(Item item) {
    std::unique_lock lock(mutex_);
    if (!started_) start_workers();
    const std::size_t index = outcome_.size();
    outcome_.push_back(kPending);
    item.index = index;
    if (workers_.empty()) {
        outcome_[index] = flush_one(item);
        return;
    }
    progress_.wait(lock, [this] { return queue_.size() < kFlushQueueFiles; });
    queue_.push_back(std::move(item));
    lock.unlock();
    items_.notify_one();
}

Result<void> FlushQueue::finish() {
    std::unique_lock lock(mutex_);
    progress_.wait(lock, [this] { return queue_.empty() && in_flight_ == 0; });
    std::vector<int> outcome = std::move(outcome_);
    outcome_.clear();
    for (const int error : outcome)
        if (error != 0) return fail(CoreError::from_os(error));
    return {};
}

FlushQueue::~FlushQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    items_.notify_all();
    for (auto& worker : workers_) worker.join();
}

}  // namespace quenmarrow::fsops
