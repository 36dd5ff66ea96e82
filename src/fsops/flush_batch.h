// Flushing the many files of a tree at about the disk's speed. A file's
// write-back is started as soon as its data is written; the files are then held
// open, at most kFlushBatchFiles at a time, and given their full flushes side by
// side on a few threads, so the disk serves them together instead of one wait
// each. Every file still gets its own full flush before the batch reports
// success, and a mode to be set after the flush is set only once it succeeded.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <vector>

#include "error/core_error.h"
#include "platform/sys/unique_fd.h"

namespace quenmarrow::fsops {

// Far below the default limit of 1,024 descriptors, beside the walks' own folders.
inline constexpr std::size_t kFlushBatchFiles = 64;
inline constexpr std::size_t kFlushThreads = 8;

// Starts writing the file's dirty pages now. Only a head start for the flush that
// must follow: its failure is left for that flush to report.
void start_write_back(int fd);

class FlushBatch {
public:
    FlushBatch() = default;
    FlushBatch(const FlushBatch&) = delete;
    FlushBatch& operator=(const FlushBatch&) = delete;

    // Takes `fd`; a full batch is flushed first. `mode_after` is set once `fd` is flushed.
    Result<void> add(platform::sys::UniqueFd fd, std::optional<mode_t> mode_after = std::nullopt);
    // Flushes every held file and closes it; the first failure in the order of adding is returned.
    Result<void> flush();
    bool empty() const { return pending_.empty(); }

private:
    struct Pending {
        platform::sys::UniqueFd fd;
        std::optional<mode_t> mode_after;
    };
    std::vector<Pending> pending_;
};

}  // namespace quenmarrow::fsops
