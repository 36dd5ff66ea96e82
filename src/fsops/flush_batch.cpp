// FlushBatch. The helper threads only issue fsync through the seam and record
// its outcome per file; they start and end within one flush() and touch no other
// state, so nothing of them outlives the call. When a thread cannot be started
// the calling thread does the remaining flushes itself.
#include "fsops/flush_batch.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <system_error>
#include <thread>

#include "fsops/os_result.h"

namespace quenmarrow::fsops {

void start_write_back(int fd) { (void)sys::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

Result<void> FlushBatch::add(UniqueFd fd, std::optional<mode_t> mode_after) {
    if (pending_.size() >= kFlushBatchFiles) QM_TRY(flush());
    pending_.push_back(Pending{std::move(fd), mode_after});
    return {};
}

namespace {

constexpr int kNotFlushed = -1;

// The errno of a full flush, 0 on success; plain numbers, so a helper thread
// allocates nothing.
int flush_errno(int fd) {
    for (;;) {
        auto synced = sys::fsync(fd);
        if (synced) return 0;
        if (synced.error() != EINTR) return synced.error();
    }
}

}  // namespace

Result<void> FlushBatch::flush() {
    std::vector<Pending> batch = std::move(pending_);
    pending_.clear();
    if (batch.empty()) return {};
    std::vector<int> outcome(batch.size(), kNotFlushed);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < batch.size();)
            outcome[i] = flush_errno(batch[i].fd.get());
    };
    std::vector<std::thread> helpers;
    const std::size_t wanted = std::min(kFlushThreads, batch.size()) - 1;
    try {
        helpers.reserve(wanted);
        for (std::size_t i = 0; i < wanted; ++i)
            helpers.emplace_back([&work] {
                // A helper that fails leaves its file unflushed; the caller flushes it below.
                try {
                    work();
                } catch (...) {
                }
            });
    } catch (const std::exception&) {
        // Fewer helpers (or none): the calling thread takes what is left.
    }
    work();
    for (auto& helper : helpers) helper.join();
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (outcome[i] == kNotFlushed) outcome[i] = flush_errno(batch[i].fd.get());
        if (outcome[i] != 0) return fail(CoreError::from_os(outcome[i]));
        if (batch[i].mode_after) QM_TRY(os_result(sys::fchmod(batch[i].fd.get(), *batch[i].mode_after)));
    }
    return {};
}

}  // namespace quenmarrow::fsops
