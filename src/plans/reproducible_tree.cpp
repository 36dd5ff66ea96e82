// A folder is reproducible from a stored revision when it is that content
// itself, or a library or revision folder around it holding nothing else.
// The two small records are read with a bound, so a huge one is simply not
// reproducible.
#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

#include "fsops/dir_stack.h"
#include "fsops/hashing.h"
#include "fsops/open_dir.h"
#include "fsops/regular_files.h"
#include "json/value.h"
#include "plans/path_precondition.h"
#include "plans/path_snapshots.h"
#include "platform/sys/sys.h"

namespace quenmarrow::plans {

namespace sys = platform::sys;

namespace {

// Byte limits for the two records: 65,536 for current.json and 8,388,608 for manifest.json.
constexpr std::size_t kCurrentLimit = 64 * 1024;
constexpr std::size_t kManifestLimit = 8 * 1024 * 1024;

// Every entry, the folder itself included, is a folder or a regular file.
bool only_folders_and_files(const std::filesystem::path& folder) {
    auto root = sys::openat(AT_FDCWD, folder.native(), fsops::kDirNoFollowFlags);
    if (!root) return false;
    // One open folder on the current path, with the subfolders still to visit. Keeping these on an
    // explicit stack avoids recursion.
    struct Frame {
        sys::UniqueFd fd;
        std::vector<std::string> subfolders;
    };
    std::vector<Frame> stack;
    // Lists a folder, rejects it if an entry is neither folder nor regular file, and pushes it
    // with its subfolders. An unreadable folder or entry also gives false, so doubt counts as not
    // reproducible.
    auto enter = [&](sys::UniqueFd fd) {
        Frame frame{std::move(fd), {}};
        auto entries = sys::read_dir_entries(frame.fd.get());
        if (!entries) return false;
        for (const auto& entry : *entries) {
            auto st = sys::fstatat(frame.fd.get(), entry.name, AT_SYMLINK_NOFOLLOW);
            if (!st) return false;
            if (S_ISDIR(st->st_mode))
                frame.subfolders.push_back(entry.name);
            else if (!S_ISREG(st->st_mode))
                return false;
        }
        stack.push_back(std::move(frame));
        // The folder just pushed is counted, so the starting folder is level 1 and a tree may be
        // exactly kMaxTreeDepth levels deep.
        return stack.size() <= fsops::kMaxTreeDepth;
    };
    if (!enter(std::move(*root))) return false;
    while (!stack.empty()) {
        auto& top = stack.back();
        if (top.subfolders.empty()) {
            stack.pop_back();
            continue;
        }
        // The name is taken out before enter runs, because its push may reallocate the stack and
        // leave top dangling. Do not use top after that call.
        const std::string name = std::move(top.subfolders.back());
        top.subfolders.pop_back();
        auto child = fsops::open_subdir_nofollow(top.fd.get(), name);
        if (!child || !enter(std::move(*child))) return false;
    }
    return true;
}

std::optional<json::Value> bounded_json(const std::filesystem::path& path, std::size_t limit) {
    // Checked without following links, so a link or a pipe under the record's name is turned down
    // before it is read.
    auto st = sys::fstatat(AT_FDCWD, path.native(), AT_SYMLINK_NOFOLLOW);
    if (!st || !S_ISREG(st->st_mode)) return std::nullopt;
    auto bytes = fsops::read_regular_bytes(path, limit);
    if (!bytes) return std::nullopt;
    auto value = json::parse_value(*bytes);
    if (!value) return std::nullopt;
    return std::move(*value);
}

// A path whose precondition fails or carries no fingerprint counts as not matching.
bool is_content(const std::filesystem::path& path, std::string_view content_hash) {
    auto precondition = path_precondition(path);
    return precondition && precondition->fingerprint && *precondition->fingerprint == content_hash;
}

}  // namespace

// Accepts the content folder itself, or a wrapper holding a matching "content" and, optionally,
// current.json and manifest.json. Errors give false, never a guess.
bool reproducible_tree(const std::filesystem::path& folder, std::string_view content_hash) {
    if (!only_folders_and_files(folder)) return false;
    if (is_content(folder, content_hash)) return true;
    auto fd = sys::openat(AT_FDCWD, folder.native(), fsops::kDirNoFollowFlags);
    if (!fd) return false;
    auto entries = sys::read_dir_entries(fd->get());
    if (!entries) return false;
    bool found = false;
    for (const auto& entry : *entries) {
        const auto path = folder / entry.name;
        if (entry.name == "content") {
            if (!is_content(path, content_hash)) return false;
            found = true;
        } else if (entry.name == "current.json") {
            auto value = bounded_json(path, kCurrentLimit);
            json::Value expected = json::Value::object();
            expected["contentHash"] = std::string(content_hash);
            // The whole value must be equal, so an object with the right contentHash and one extra
            // key is still rejected.
            if (!value || *value != expected) return false;
        } else if (entry.name == "manifest.json") {
            auto value = bounded_json(path, kManifestLimit);
            // The manifest is recomputed from the content on disk and compared in full. It does
            // not depend on found, so the order in which entries are listed does not matter.
            auto manifest = fsops::hash_directory(folder / "content");
            if (!value || !manifest || *value != fsops::to_json_value(*manifest)) return false;
        } else {
            // Another name means the folder holds something that the stored revision could not
            // bring back.
            return false;
        }
    }
    // Still false if there was no "content" entry, as in a folder with only a valid current.json.
    return found;
}

}  // namespace quenmarrow::plans
