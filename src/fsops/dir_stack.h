// DirStack: the chain of folders a deep walk is in, below one base folder, with
// a bounded number of them held open. An evicted folder is reopened by a
// no-follow walk from the deepest one still open, each level checked against
// the identity it had when it was pushed, so a walk never follows a swapped-in
// folder and stays far below the default limit of 1,024 descriptors.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "error/core_error.h"
#include "fsops/identity.h"
#include "platform/sys/unique_fd.h"

namespace quenmarrow::fsops {

// No skill can be deeper than its entry limit; a deeper chain ends in an error.
inline constexpr std::size_t kMaxTreeDepth = 4000;
inline constexpr std::size_t kMaxOpenFolders = 64;

class DirStack {
public:
    // `base_fd` stays the caller's and must outlive the stack; `base_display` names it in messages.
    DirStack(int base_fd, std::string base_display, std::size_t max_open = kMaxOpenFolders)
        : base_fd_(base_fd), base_display_(std::move(base_display)), max_open_(max_open ? max_open : 1) {}

    std::size_t depth() const { return levels_.size(); }
    // The folder at the top (the base when nothing is pushed), reopened when it was evicted.
    // The descriptor stays the stack's and is valid until the next push, pop or top.
    Result<int> top();
    // `fd` is an opened folder `name` of top() whose identity is `identity`.
    Result<void> push(std::string name, platform::sys::UniqueFd fd, const PathIdentity& identity);
    void pop();

    const std::string& top_name() const { return levels_.back().name; }
    const PathIdentity& top_identity() const { return levels_.back().identity; }
    // The base display joined with the names of the pushed levels.
    std::string display() const;
    // `display()` joined with `name`.
    std::string display_of(std::string_view name) const;

private:
    struct Level {
        std::string name;
        PathIdentity identity;
        platform::sys::UniqueFd fd;
    };

    void evict_beyond_limit(std::size_t keep);
    std::string display_upto(std::size_t count) const;

    int base_fd_;
    std::string base_display_;
    std::size_t max_open_;
    std::size_t open_ = 0;
    std::size_t lowest_open_ = 0;  // every level below this index is closed
    std::vector<Level> levels_;
};

}  // namespace quenmarrow::fsops
