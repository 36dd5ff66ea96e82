// ParallelUnlinks on a WorkerQueue: the files as they are added, the folders
// one depth at a time once every file is gone.
#include "fsops/parallel_unlinks.h"

#include <algorithm>
#include <cerrno>

#include "fsops/unlink_bound.h"

namespace quenmarrow::fsops {

std::optional<CoreError> ParallelUnlinks::unlink_one(Item& item) noexcept {
    std::optional<CoreError> error;
    try {
        if (auto removed = unlink_bound(item.dir->get(), item.name, item.identity, item.is_dir, item.display);
            !removed)
            error = std::move(removed).error();
    } catch (...) {
        error = CoreError::from_os(EIO);
    }
    item.dir.reset();
    return error;
}

void ParallelUnlinks::add_file(SharedFolder dir, std::string name, const PathIdentity& identity,
                               std::string display) {
    queue_.push(Item{std::move(dir), std::move(name), identity, false, std::move(display), 0});
}

void ParallelUnlinks::add_folder(SharedFolder parent, std::string name, const PathIdentity& identity,
                                 std::string display, std::size_t depth) {
    folders_.push_back(Item{std::move(parent), std::move(name), identity, true, std::move(display), depth});
}

std::optional<CoreError> ParallelUnlinks::drain() {
    for (auto& error : queue_.drain())
        if (error) return std::move(error);
    return std::nullopt;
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
        for (; at < folders.size() && folders[at].depth == depth; ++at) queue_.push(std::move(folders[at]));
        auto error = drain();
        if (error && !failed) failed = std::move(error);
    }
    if (failed) return fail(std::move(*failed));
    return {};
}

}  // namespace quenmarrow::fsops
