// DirStack. Eviction closes the shallowest open levels; a reopen keeps what it
// walked open (up to the bound), so climbing out of a deep chain costs one walk
// per `max_open` levels rather than one per level.
#include "fsops/dir_stack.h"

#include <fmt/format.h>

#include <cerrno>

#include "fsops/open_dir.h"
#include "fsops/os_result.h"
#include "fsops/path_parts.h"

namespace quenmarrow::fsops {

// Appends in place: joining level by level copies would cost the square of the depth.
std::string DirStack::display_upto(std::size_t count) const {
    std::string out = base_display_;
    for (std::size_t i = 0; i < count; ++i) {
        std::string_view name = levels_[i].name;
        if (out.empty()) {
            out = name;
            continue;
        }
        while (!name.empty() && name.front() == '/') name.remove_prefix(1);
        if (name.empty()) continue;
        if (out.back() != '/') out += '/';
        out += name;
    }
    return out;
}

std::string DirStack::display() const { return display_upto(levels_.size()); }

std::string DirStack::display_of(std::string_view name) const { return join_path(display(), name); }

void DirStack::evict_beyond_limit(std::size_t keep) {
    for (std::size_t i = lowest_open_; open_ > max_open_ && i < levels_.size(); ++i) {
        if (i == keep || !levels_[i].fd) continue;
        levels_[i].fd.reset();
        --open_;
        lowest_open_ = i + 1;
    }
}

Result<int> DirStack::top() {
    if (levels_.empty()) return base_fd_;
    const std::size_t top_index = levels_.size() - 1;
    if (levels_[top_index].fd) return levels_[top_index].fd.get();
    std::size_t from = top_index;
    while (from > 0 && !levels_[from - 1].fd) --from;
    if (from < lowest_open_) lowest_open_ = from;
    for (std::size_t i = from; i <= top_index; ++i) {
        const int parent = i == 0 ? base_fd_ : levels_[i - 1].fd.get();
        auto opened = open_subdir_nofollow(parent, levels_[i].name);
        if (!opened) {
            const int error = opened.error();
            if (error == ENOENT || error == ENOTDIR || error == ELOOP) return fail(identity_changed_at(display_upto(i + 1)));
            return fail(CoreError::from_os(error));
        }
        const auto st = QM_TRY(os_result(sys::fstat(opened->get())));
        if (identity_of(st) != levels_[i].identity) return fail(identity_changed_at(display_upto(i + 1)));
        levels_[i].fd = std::move(*opened);
        ++open_;
        // Evicting as the walk goes keeps a reopen of a long chain within the bound too.
        evict_beyond_limit(i);
    }
    return levels_[top_index].fd.get();
}

Result<void> DirStack::push(std::string name, UniqueFd fd, const PathIdentity& identity) {
    if (levels_.size() >= kMaxTreeDepth)
        return fail(fmt::format("A folder tree is nested more than {} levels deep: {}", kMaxTreeDepth,
                                fsops::display(display_of(name))));
    levels_.push_back(Level{std::move(name), identity, std::move(fd)});
    if (levels_.back().fd) ++open_;
    evict_beyond_limit(levels_.size() - 1);
    return {};
}

void DirStack::pop() {
    if (levels_.empty()) return;
    if (levels_.back().fd) --open_;
    levels_.pop_back();
    if (lowest_open_ > levels_.size()) lowest_open_ = levels_.size();
}

}  // namespace quenmarrow::fsops
