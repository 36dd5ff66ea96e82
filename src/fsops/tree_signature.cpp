// The signature walk: one descriptor per open level, names sorted per folder so
// an unchanged tree always gives the same digest, every entry seen by a no-follow
// stat. The root's subfolders are walked side by side by a few threads, each into
// a digest of its own that the root's digest takes in name order, since the walk
// is a stat per entry and the system answers those in parallel.
#include "fsops/tree_signature.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <vector>

#include "common/sha256.h"
#include "common/worker_threads.h"
#include "fsops/open_dir.h"
#include "fsops/path_parts.h"
#include "fsops/skill_limits.h"
#include "platform/sys/sys.h"

namespace quenmarrow::fsops {
namespace {

namespace sys = platform::sys;
using Clock = std::chrono::system_clock;

// The walkers together hold about as many folders open as one walk 128 deep did,
// so each goes 32 deep: deep enough for any skill; a deeper tree is simply hashed.
constexpr std::size_t kWalkThreads = 4;
constexpr std::size_t kMaxDepth = 128 / kWalkThreads;

Clock::time_point time_of(const struct timespec& time) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
}

bool same_entry(const struct stat& a, const struct stat& b) {
    return a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

// The walk of one folder below the root into its own digest. `entries` is shared
// by every part of one signature, so the entry limit holds for the whole tree.
class SignatureWalk {
public:
    explicit SignatureWalk(std::atomic<std::uint64_t>& entries) : entries_(entries) {}

    void add(const std::string& relative, const struct stat& st) {
        digest_.update(relative);
        const std::uint64_t fields[] = {
            static_cast<std::uint64_t>(st.st_mode),        static_cast<std::uint64_t>(st.st_dev),
            static_cast<std::uint64_t>(st.st_ino),         static_cast<std::uint64_t>(st.st_size),
            static_cast<std::uint64_t>(st.st_mtim.tv_sec), static_cast<std::uint64_t>(st.st_mtim.tv_nsec),
            static_cast<std::uint64_t>(st.st_ctim.tv_sec), static_cast<std::uint64_t>(st.st_ctim.tv_nsec)};
        digest_.update(std::string_view(reinterpret_cast<const char*>(fields), sizeof fields));
        newest_ = std::max({newest_, time_of(st.st_mtim), time_of(st.st_ctim)});
    }
    void add_digest(const std::array<std::uint8_t, 32>& part, Clock::time_point newest) {
        digest_.update(std::string_view(reinterpret_cast<const char*>(part.data()), part.size()));
        newest_ = std::max(newest_, newest);
    }

    // The sorted names of `dir`, none when it cannot be listed within the limit.
    std::optional<std::vector<std::string>> names_of(int dir) {
        const auto used = entries_.load();
        if (used >= kMaxSkillEntries) return std::nullopt;
        auto listed = sys::read_dir_entries(dir, static_cast<std::size_t>(kMaxSkillEntries - used + 1));
        if (!listed) return std::nullopt;
        std::vector<std::string> names;
        names.reserve(listed->size());
        for (auto& entry : *listed) names.push_back(std::move(entry.name));
        std::sort(names.begin(), names.end());
        return names;
    }

    // One more entry; false once the tree holds more than a skill may.
    bool count() { return entries_.fetch_add(1) + 1 < kMaxSkillEntries; }

    // The folder `dir` (already added as `relative`) and everything below it.
    bool walk(int dir, const std::string& relative, std::size_t depth) {
        if (depth > kMaxDepth) return false;
        auto names = names_of(dir);
        if (!names) return false;
        for (const auto& name : *names) {
            if (!count()) return false;
            const auto st = sys::fstatat(dir, name, AT_SYMLINK_NOFOLLOW);
            if (!st) return false;
            const std::string child = join_path(relative, name);
            if (S_ISREG(st->st_mode)) {
                add(child, *st);
            } else if (S_ISDIR(st->st_mode)) {
                auto sub = open_subdir_nofollow(dir, name);
                if (!sub) return false;
                auto opened = sys::fstat(sub->get());
                if (!opened || !same_entry(*opened, *st)) return false;
                add(child, *opened);
                if (!walk(sub->get(), child, depth + 1)) return false;
            } else {
                return false;
            }
        }
        return true;
    }

    std::array<std::uint8_t, 32> finish() { return digest_.finish_bytes(); }
    std::string finish_hex() { return digest_.finish_hex(); }
    Clock::time_point newest() const { return newest_; }

private:
    std::atomic<std::uint64_t>& entries_;
    common::Sha256 digest_;
    Clock::time_point newest_{};
};

// A subfolder of the root as the root's walk saw it; opened (and checked to be
// that folder) only by the thread that walks it, so few descriptors are open at once.
struct Part {
    std::string name;
    struct stat seen {};
    bool ok = false;
    std::array<std::uint8_t, 32> digest{};
    Clock::time_point newest{};
};

void walk_part(int root, Part& part, std::atomic<std::uint64_t>& entries, const std::atomic<bool>& failed) {
    if (failed.load()) return;
    auto sub = open_subdir_nofollow(root, part.name);
    if (!sub) return;
    auto opened = sys::fstat(sub->get());
    if (!opened || !same_entry(*opened, part.seen)) return;
    SignatureWalk walk(entries);
    walk.add("", *opened);
    part.ok = walk.walk(sub->get(), part.name, 1);
    part.digest = walk.finish();
    part.newest = walk.newest();
}

// Walks every part, side by side where threads can be had; false when one failed.
bool walk_parts(int root, std::vector<Part>& parts, std::atomic<std::uint64_t>& entries) {
    std::atomic<bool> failed{false};
    std::atomic<std::size_t> next{0};
    auto work = [&]() noexcept {
        try {
            for (std::size_t i = next.fetch_add(1); i < parts.size(); i = next.fetch_add(1)) {
                walk_part(root, parts[i], entries, failed);
                if (!parts[i].ok) failed.store(true);
            }
        } catch (...) {
            failed.store(true);
        }
    };
    {
        common::WorkerGroup helpers;
        const std::size_t wanted = std::min(kWalkThreads, parts.size()) - (parts.empty() ? 0 : 1);
        // Where no helper can be had, the calling thread walks what is left.
        for (std::size_t i = 0; i < wanted && helpers.start(work); ++i) {
        }
        work();
    }
    if (failed.load()) return false;
    return std::all_of(parts.begin(), parts.end(), [](const Part& part) { return part.ok; });
}

std::optional<TreeSignature> signature_of(const std::filesystem::path& root) {
    auto st = sys::fstatat(AT_FDCWD, root.native(), AT_SYMLINK_NOFOLLOW);
    if (!st || !S_ISDIR(st->st_mode)) return std::nullopt;
    auto fd = open_dir_with(root);
    if (!fd) return std::nullopt;
    auto opened = sys::fstat(fd->get());
    if (!opened || !same_entry(*opened, *st)) return std::nullopt;

    std::atomic<std::uint64_t> entries{1};
    SignatureWalk top(entries);
    top.add("", *opened);
    auto names = top.names_of(fd->get());
    if (!names) return std::nullopt;
    // Each root entry in name order: a file's stat, or a folder's stat and then its part.
    std::vector<std::pair<struct stat, std::optional<std::size_t>>> listed;
    std::vector<Part> parts;
    for (const auto& name : *names) {
        if (!top.count()) return std::nullopt;
        const auto entry = sys::fstatat(fd->get(), name, AT_SYMLINK_NOFOLLOW);
        if (!entry) return std::nullopt;
        if (S_ISREG(entry->st_mode)) {
            listed.emplace_back(*entry, std::nullopt);
        } else if (S_ISDIR(entry->st_mode)) {
            listed.emplace_back(*entry, parts.size());
            parts.push_back(Part{name, *entry, false, {}, {}});
        } else {
            return std::nullopt;
        }
    }
    if (!walk_parts(fd->get(), parts, entries)) return std::nullopt;
    for (std::size_t i = 0; i < names->size(); ++i) {
        top.add((*names)[i], listed[i].first);
        if (const auto part = listed[i].second) top.add_digest(parts[*part].digest, parts[*part].newest);
    }
    const auto newest = top.newest();
    return TreeSignature{top.finish_hex(), newest};
}

}  // namespace

std::optional<TreeSignature> tree_signature(const std::filesystem::path& root) { return signature_of(root); }

}  // namespace quenmarrow::fsops
