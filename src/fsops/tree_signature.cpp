// The signature walk: one descriptor per open level, names sorted per folder so
// an unchanged tree always gives the same digest, every entry seen by a no-follow stat.
#include "fsops/tree_signature.h"

#include <fcntl.h>

#include <algorithm>
#include <vector>

#include "common/sha256.h"
#include "fsops/open_dir.h"
#include "fsops/path_parts.h"
#include "fsops/skill_limits.h"
#include "platform/sys/sys.h"

namespace quenmarrow::fsops {
namespace {

namespace sys = platform::sys;
using Clock = std::chrono::system_clock;

// Deep enough for any skill; a deeper tree is simply hashed.
constexpr std::size_t kMaxDepth = 128;

Clock::time_point time_of(const struct timespec& time) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
}

class SignatureWalk {
public:
    std::optional<TreeSignature> run(const std::filesystem::path& root) {
        auto st = sys::fstatat(AT_FDCWD, root.native(), AT_SYMLINK_NOFOLLOW);
        if (!st || !S_ISDIR(st->st_mode)) return std::nullopt;
        auto fd = open_dir_with(root);
        if (!fd) return std::nullopt;
        auto opened = sys::fstat(fd->get());
        if (!opened || opened->st_ino != st->st_ino || opened->st_dev != st->st_dev) return std::nullopt;
        add("", *opened);
        if (!walk(fd->get(), "", 0)) return std::nullopt;
        return TreeSignature{digest_.finish_hex(), newest_};
    }

private:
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

    bool walk(int dir, const std::string& relative, std::size_t depth) {
        if (depth > kMaxDepth) return false;
        auto listed = sys::read_dir_entries(dir, static_cast<std::size_t>(kMaxSkillEntries - entries_ + 1));
        if (!listed) return false;
        std::vector<std::string> names;
        names.reserve(listed->size());
        for (auto& entry : *listed) names.push_back(std::move(entry.name));
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            if (++entries_ >= kMaxSkillEntries) return false;
            const auto st = sys::fstatat(dir, name, AT_SYMLINK_NOFOLLOW);
            if (!st) return false;
            const std::string child = join_path(relative, name);
            if (S_ISREG(st->st_mode)) {
                add(child, *st);
            } else if (S_ISDIR(st->st_mode)) {
                auto sub = open_subdir_nofollow(dir, name);
                if (!sub) return false;
                auto opened = sys::fstat(sub->get());
                if (!opened || opened->st_ino != st->st_ino || opened->st_dev != st->st_dev) return false;
                add(child, *opened);
                if (!walk(sub->get(), child, depth + 1)) return false;
            } else {
                return false;
            }
        }
        return true;
    }

    common::Sha256 digest_;
    Clock::time_point newest_{};
    std::uint64_t entries_ = 1;
};

}  // namespace

std::optional<TreeSignature> tree_signature(const std::filesystem::path& root) {
    return SignatureWalk().run(root);
}

}  // namespace quenmarrow::fsops
