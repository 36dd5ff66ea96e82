// Flushing the many files of a tree at about the disk's speed. A file's
// write-back is started as soon as its data is written; its full flush comes
// later, from a queue that worker threads drain side by side, so the
// disk serves the flushes together instead of one wait each. The queue holds at
// most kFlushQueueFiles descriptors (adding waits while it is full), so a walk
// stays within the descriptor bound. Every file still gets its own full flush,
// and a mode to be set after the flush is set only once that flush succeeded.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "error/core_error.h"
#include "fsops/worker_queue.h"
#include "platform/sys/unique_fd.h"

namespace quenmarrow::fsops {

// Far below the default limit of 1,024 descriptors, beside the walks' own folders.
inline constexpr std::size_t kFlushQueueFiles = 64;
// A disk joins waiting flushes into one commit: many more than a handful wait
// together at about the cost of one.
inline constexpr std::size_t kFlushThreads = 32;

// Starts writing the file's dirty pages now. Only a head start for the flush that
// must follow: its failure is left for that flush to report.
void start_write_back(int fd);

// The errno of a full flush retried while interrupted, 0 when it succeeded.
int flush_errno(int fd) noexcept;

// A folder opened by path to be flushed (sync_dir's descriptor), and the parent of
// `path` so opened (sync_parent's; none when there is no parent), for callers that
// flush them beside other work.
Result<platform::sys::UniqueFd> folder_to_flush(const std::string& path);
Result<std::optional<platform::sys::UniqueFd>> parent_to_flush(const std::filesystem::path& path);

// Flushes `fd` on a thread of its own while `step` runs here, so that the two
// waits on the disk overlap; answers once both are done, the step's failure
// before the flush's. Where no thread can be started, the step runs first.
Result<void> flush_beside(int fd, const std::function<Result<void>()>& step);

class FlushQueue {
public:
    FlushQueue() = default;
    // Waits for the workers; files still queued are flushed first.
    ~FlushQueue() = default;
    FlushQueue(const FlushQueue&) = delete;
    FlushQueue& operator=(const FlushQueue&) = delete;

    // Takes `fd` for a full flush; `mode_after` is set once it is flushed.
    void add(platform::sys::UniqueFd fd, std::optional<mode_t> mode_after = std::nullopt);
    // For a file of a side copy (tree_copy.h): `mode` is set before its one flush.
    void add_side(platform::sys::UniqueFd fd, mode_t mode);
    // Waits until every file added so far is flushed and closed; the first failure
    // among them, in the order of adding, is returned.
    Result<void> finish();

private:
    struct Item {
        platform::sys::UniqueFd fd;
        std::optional<mode_t> mode_after;
        std::optional<mode_t> mode_before;
    };
    // The errno of the item's flush, 0 when it succeeded.
    static int flush_one(Item& item) noexcept;

    WorkerQueue<Item, int, kFlushThreads, kFlushQueueFiles> queue_{&flush_one};
};

}  // namespace quenmarrow::fsops
