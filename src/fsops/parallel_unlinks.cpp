// ParallelUnlinks. Workers start with the first entry and live until the queue
// is dropped; an outcome is recorded per entry, and the failures are read in
// the order the entries were added. When no worker can be started the calling
// thread removes each entry as it is added.
#include "fsops/parallel_unlinks.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "fsops/unlink_bound.h"

namespace quenmarrow::fsops {

std::optional<CoreError> ParallelUnlinks::unlink_one(const Item& item) noexcept {
    try {
        auto removed = unlink_bound(item.dir->get(), item.name, item.identity, item.is_dir, item.display);
        if (removed) return std::nullopt;
        return std::move(removed).error();
    } catch (...) {
        return CoreError::from_os(EIO);
    }
}

void ParallelUnlinks::start_workers() {
    started_ = true;
    try {
        for (std::size_t i = 0; i < kUnlinkThreads; ++i) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        // Fewer workers, or none: then push() removes on the calling thread.
    }
}

void ParallelUnlinks::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        items_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        Item item = std::move(queue_.front());
        queue_.pop_front();
        ++in_flight_;
        lock.unlock();
        progress_.notify_all();
        auto error = unlink_one(item);
        item.dir.reset();
        lock.lock();
        outcome_[item.index] = std::move(error);
        --in_flight_;
        progress_.notify_all();
    }
}

void ParallelUnlinks::push(Item item) {
    std::unique_lock lock(mutex_);
    if (!started_) start_workers();
    item.index = outcome_.size();
    outcome_.emplace_back();
    if (workers_.empty()) {
        outcome_[item.index] = unlink_one(item);
        return;
    }
    progress_.wait(lock, [this] { return queue_.size() < kUnlinkQueueEntries; });
    queue_.push_back(std::move(item));
    lock.unlock();
    items_.notify_one();
}

void ParallelUnlinks::add_file(SharedFolder dir, std::string name, const PathIdentity& identity,
                               std::string display) {
    push(Item{std::move(dir), std::move(name), identity, false, std::move(display), 0, 0});
}

void ParallelUnlinks::add_folder(SharedFolder parent, std::string name, const PathIdentity& identity,
                                 std::string display, std::size_t depth) {
    folders_.push_back(
        Item{std::move(parent), std::move(name), identity, true, std::move(display), depth, 0});
}

std::optional<CoreError> ParallelUnlinks::drain() {
    std::unique_lock lock(mutex_);
    progress_.wait(lock, [this] { return queue_.empty() && in_flight_ == 0; });
    std::optional<CoreError> first;
    for (auto& error : outcome_)
        if (error && !first) first = std::move(error);
    outcome_.clear();
    return first;
}

Result<void> ParallelUnlinks::finish() {
    auto failed = drain();
    // A folder's own folders are deeper than it, so each depth can go side by side once the deeper ones are
    // gone.
    std::vector<Item> folders = std::move(folders_);
    folders_.clear();
    std::stable_sort(folders.begin(), folders.end(),
                     [](const Item& a, const Item& b) { return a.depth > b.depth; });
    for (std::size_t at = 0; at < folders.size();) {
        const std::size_t depth = folders[at].depth;
        for (; at < folders.size() && folders[at].depth == depth; ++at) push(std::move(folders[at]));
        auto error = drain();
        if (error && !failed) failed = std::move(error);
    }
    if (failed) return fail(std::move(*failed));
    return {};
}

ParallelUnlinks::~ParallelUnlinks() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    items_.notify_all();
    for (auto& worker : workers_) worker.join();
}

}  // namespace quenmarrow::fsops
