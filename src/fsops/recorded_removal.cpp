// Recorded removal. The entries are arranged once into the folders that hold
// them and removed in one descriptor walk on a DirStack, so the cost is linear
// in the number of entries and the open folders stay bounded whatever the
// depth; a mismatch skips only that entry (or a folder with all it holds). The
// unlinks go side by side (parallel_unlinks.h), each folder after what it held.
#include "fsops/recorded_removal.h"

#include <fcntl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>

#include "fsops/dir_stack.h"
#include "fsops/open_dir.h"
#include "fsops/os_result.h"
#include "fsops/parallel_unlinks.h"
#include "fsops/path_parts.h"
#include "fsops/remove_bound.h"
#include "fsops/unlink_bound.h"

namespace quenmarrow::fsops {
namespace {

// Well below the default limit of 1,024 descriptors.
constexpr std::size_t kRemovalOpenFolders = 512;

bool is_one_of(const PathIdentity& identity, const std::vector<PathIdentity>& identities) {
    return std::find(identities.begin(), identities.end(), identity) != identities.end();
}

// A recorded folder the walk may enter (node 0 is the root), with the recorded
// entries directly inside it in the order given. Only a folder whose parent is
// a node can be reached, so every folder on the way to an entry is recorded.
struct Node {
    std::string name;
    const std::vector<PathIdentity>* identities = nullptr;  // the last folder entry of its path
    std::vector<std::size_t> folders;
    std::vector<std::size_t> entries;
};

// The plain names of `path` joined by "/", or none when it has another component
// or none. Read in one pass: a recorded path may be thousands of components long.
std::optional<std::string> plain_key(std::string_view path) {
    if (path.empty() || path.front() == '/') return std::nullopt;
    std::string key;
    bool first = true;
    for (std::size_t at = 0; at <= path.size();) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string_view part = path.substr(at, end - at);
        at = end + 1;
        if (part.empty()) continue;
        // A leading "." is the current folder; a later one is dropped, as a path parser does.
        if (part == "." && first) return std::nullopt;
        first = false;
        if (part == ".") continue;
        if (part == "..") return std::nullopt;
        if (!key.empty()) key += '/';
        key.append(part);
    }
    if (key.empty()) return std::nullopt;
    return key;
}

std::string_view last_name(std::string_view key) {
    const auto slash = key.rfind('/');
    return slash == std::string_view::npos ? key : key.substr(slash + 1);
}

std::string parent_key(const std::string& key) {
    const auto slash = key.rfind('/');
    return slash == std::string::npos ? std::string() : key.substr(0, slash);
}

std::vector<Node> recorded_nodes(const std::vector<RecordedEntry>& entries,
                                 const std::vector<std::optional<std::string>>& keys) {
    std::vector<Node> nodes(1);
    std::unordered_map<std::string, std::size_t> node_of{{"", 0}};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!keys[i] || !entries[i].is_dir) continue;
        const auto [at, added] = node_of.try_emplace(*keys[i], nodes.size());
        if (added) nodes.push_back(Node{std::string(last_name(*keys[i])), nullptr, {}, {}});
        nodes[at->second].identities = &entries[i].identities;
    }
    for (const auto& [key, index] : node_of) {
        if (index == 0) continue;
        if (const auto parent = node_of.find(parent_key(key)); parent != node_of.end())
            nodes[parent->second].folders.push_back(index);
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!keys[i]) continue;
        if (const auto parent = node_of.find(parent_key(*keys[i])); parent != node_of.end())
            nodes[parent->second].entries.push_back(i);
    }
    return nodes;
}

// The recorded entries directly in `folder` (at `depth` below the root), each
// queued only while it is provably the recorded one.
void remove_entries_in(const SharedFolder& folder, std::size_t depth, const std::filesystem::path& root,
                       const std::vector<RecordedEntry>& entries,
                       const std::vector<std::optional<std::string>>& keys, const Node& node,
                       ParallelUnlinks& unlinks) {
    for (const std::size_t index : node.entries) {
        const RecordedEntry& entry = entries[index];
        std::string last(last_name(*keys[index]));
        const auto st = sys::fstatat(folder->get(), last, AT_SYMLINK_NOFOLLOW);
        if (!st || S_ISDIR(st->st_mode) != entry.is_dir || !is_one_of(identity_of(*st), entry.identities)) continue;
        // A folder that still holds something unrecorded stays where unlink_bound leaves it.
        std::string shown = join_path(root.native(), entry.path);
        if (entry.is_dir)
            unlinks.add_folder(folder, std::move(last), identity_of(*st), std::move(shown), depth + 1);
        else
            unlinks.add_file(folder, std::move(last), identity_of(*st), std::move(shown));
    }
}

}  // namespace

Result<void> remove_recorded_entries(const std::filesystem::path& root, const PathIdentity& root_identity,
                                     const std::vector<RecordedEntry>& entries) {
    const auto parent = QM_TRY(open_parent_dir(root));
    const auto root_fd = QM_TRY(os_result(open_subdir_nofollow(parent.dir.get(), parent.name)));
    const auto st = QM_TRY(os_result(sys::fstat(root_fd.get())));
    if (identity_of(st) != root_identity) return fail(identity_changed());

    // A folder's recorded contents go before the folder itself, as deepest-first
    // order would have them, in one walk that carries each folder's descriptor.
    std::vector<std::optional<std::string>> keys;
    keys.reserve(entries.size());
    for (const auto& entry : entries) keys.push_back(plain_key(entry.path));
    const std::vector<Node> nodes = recorded_nodes(entries, keys);
    // More open levels than the other walks: climbing out of a deep chain reopens
    // evicted folders from the deepest one still open, so fewer reopen walks.
    DirStack stack(root_fd.get(), root.native(), kRemovalOpenFolders);
    ParallelUnlinks unlinks;
    struct Frame {
        std::size_t node;
        std::size_t next = 0;
    };
    std::vector<Frame> frames{Frame{0}};
    while (!frames.empty()) {
        const Node& node = nodes[frames.back().node];
        auto dir_fd = stack.top();
        if (dir_fd && frames.back().next < node.folders.size()) {
            const Node& child = nodes[node.folders[frames.back().next++]];
            auto opened = open_subdir_nofollow(*dir_fd, child.name);
            if (!opened) continue;
            const auto child_st = sys::fstat(opened->get());
            if (!child_st || !is_one_of(identity_of(*child_st), *child.identities)) continue;
            if (!stack.push(child.name, std::move(*opened), identity_of(*child_st))) continue;
            frames.push_back(Frame{static_cast<std::size_t>(&child - nodes.data())});
            continue;
        }
        // A folder that cannot be reached again is skipped with everything in it.
        if (dir_fd)
            if (auto held = sys::dup_cloexec(*dir_fd)) {
                const auto folder = std::make_shared<const UniqueFd>(std::move(*held));
                remove_entries_in(folder, frames.size() - 1, root, entries, keys, node, unlinks);
            }
        frames.pop_back();
        stack.pop();
        if (unlinks.should_finish()) (void)unlinks.finish();
    }
    // Each removal's outcome shows in what stays; the caller proves the root.
    (void)unlinks.finish();
    return {};
}

Result<void> remove_recorded_tree(const std::filesystem::path& root, const PathIdentity& root_identity,
                                  const std::vector<RecordedEntry>& entries) {
    QM_TRY(remove_recorded_entries(root, root_identity, entries));
    if (!remove_entry_bound(root, root_identity)) return fail(identity_changed_at(root));
    return {};
}

}  // namespace quenmarrow::fsops
