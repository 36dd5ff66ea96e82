// Bound unlinks of a tree's entries, side by side. Where each removal of a file
// that reached the disk waits for its blocks to be released (a discard per file
// on a disk mounted with discard), a tree removed one entry at a time waits
// once per file; workers side by side let those waits overlap. Every removal is still
// one unlink_bound of an entry its caller has just stat'ed; a folder goes only
// after every file added before it, deeper folders before shallower ones. At
// most kUnlinkQueueEntries entries wait for a worker (adding waits while it is
// full), and a caller finishes once should_finish() says so, so the open
// folders stay bounded.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error/core_error.h"
#include "fsops/identity.h"
#include "fsops/worker_queue.h"
#include "platform/sys/unique_fd.h"

namespace quenmarrow::fsops {

inline constexpr std::size_t kUnlinkQueueEntries = 64;
// Removals' waits overlap about as far as flushes do.
inline constexpr std::size_t kUnlinkThreads = 32;

using SharedFolder = std::shared_ptr<const platform::sys::UniqueFd>;

class ParallelUnlinks {
public:
    ParallelUnlinks() = default;
    // Waits for the workers; the files still queued are removed first, waiting folders stay.
    ~ParallelUnlinks() = default;
    ParallelUnlinks(const ParallelUnlinks&) = delete;
    ParallelUnlinks& operator=(const ParallelUnlinks&) = delete;

    // A file (or anything but a folder) `name` of the open folder `dir`, for a worker now.
    void add_file(SharedFolder dir, std::string name, const PathIdentity& identity, std::string display);
    // A folder `name` of `parent` whose entries were all added before it; it
    // waits for finish(). `depth` counts its levels below the tree's root.
    void add_folder(SharedFolder parent, std::string name, const PathIdentity& identity, std::string display,
                    std::size_t depth);
    // True when so many folders wait that the caller should finish() before going on.
    bool should_finish() const { return folders_.size() >= kUnlinkQueueEntries; }
    // Waits for every file added so far, then removes the waiting folders, the
    // deepest first; the first failure among the files, else among the folders.
    Result<void> finish();

private:
    struct Item {
        SharedFolder dir;
        std::string name;
        PathIdentity identity;
        bool is_dir = false;
        std::string display;
        std::size_t depth = 0;
    };
    static std::optional<CoreError> unlink_one(Item& item) noexcept;
    // Waits for the queue; its first failure in adding order.
    std::optional<CoreError> drain();

    WorkerQueue<Item, std::optional<CoreError>, kUnlinkThreads, kUnlinkQueueEntries> queue_{&unlink_one};
    std::vector<Item> folders_;  // waiting for finish(), in adding order
};

}  // namespace quenmarrow::fsops
