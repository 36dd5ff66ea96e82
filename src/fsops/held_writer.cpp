// HeldWriter. Paths are checked whole before anything is created, so an unsafe
// path leaves no folder behind; folders already recorded are the writer's own
// and are not checked again, except when an evicted one is reopened. A path is
// resolved one component at a time through the (parent, name) map, so each call
// costs the length of its path, never the number or depth of the entries made.
#include "fsops/held_writer.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <cstring>
#include <memory>

#include "common/utf8.h"
#include "fsops/dir_stack.h"
#include "fsops/mkdir_verified.h"
#include "fsops/open_dir.h"
#include "fsops/os_result.h"
#include "fsops/path_parts.h"
#include "fsops/skill_limits.h"
#include "fsops/tree_copy.h"

namespace quenmarrow::fsops {
namespace {

constexpr std::size_t kWriteChunk = 64 * 1024;
constexpr std::size_t kShownPathBytes = 200;
// The root holds one descriptor of its own beside the evictable ones.
static_assert(kMaxOpenFolders >= 3);

std::unexpected<CoreError> unsafe_path(std::string_view relative) {
    return fail(fmt::format("Unsafe path: {}", display(relative.substr(0, kShownPathBytes))));
}

// Refused before anything is split or created: too long, or too many components.
Result<std::vector<Component>> bounded_components(std::string_view relative) {
    if (relative.size() > kMaxSinkPathBytes) return unsafe_path(relative);
    auto parts = split_components(relative);
    if (parts.size() > kMaxSinkPathComponents) return unsafe_path(relative);
    return parts;
}

// The plain names of `parts`, or the writer's refusal.
Result<std::vector<std::string_view>> plain_names(std::string_view relative, const std::vector<Component>& parts) {
    std::vector<std::string_view> names;
    names.reserve(parts.size());
    for (const auto& part : parts) {
        if (part.kind != ComponentKind::normal) return fail("Refusing an unsafe path");
        if (!common::is_valid_utf8(part.text)) return fail(fmt::format("Unsafe path: {}", display(relative)));
        names.push_back(part.text);
    }
    return names;
}

// The map key of a folder: its parent's index, then its name (names hold no NUL
// when they reach the map, and the index has a fixed width).
std::string child_key(std::size_t parent, std::string_view name) {
    std::string key(sizeof parent, '\0');
    std::memcpy(key.data(), &parent, sizeof parent);
    key.append(name);
    return key;
}

}  // namespace

Result<HeldWriter> HeldWriter::create_folder(const HeldDir& held, std::string_view name) {
    const std::string root_path = join_path(held.path().native(), name);
    auto made = QM_TRY(mkdir_verified(held.fd(), name, root_path));
    HeldWriter writer(std::string(name), root_path);
    writer.nodes_.push_back(Node{kNoParent, std::string(name), made.identity, true, std::move(made.fd), {}});
    return writer;
}

std::string HeldWriter::display_of(std::string_view relative) const {
    return join_path(root_path_.native(), relative);
}

std::string HeldWriter::relative_of(std::size_t index) const {
    std::vector<std::size_t> chain;
    for (std::size_t at = index; at != 0 && at != kNoParent; at = nodes_[at].parent) chain.push_back(at);
    std::string out;
    for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
        if (!out.empty()) out += '/';
        out += nodes_[*at].name;
    }
    return out;
}

std::vector<CreatedEntry> HeldWriter::created() const {
    std::vector<CreatedEntry> entries;
    entries.reserve(nodes_.size());
    // A parent always comes before what it holds, so its path is already built.
    for (const auto& node : nodes_) {
        std::string path =
            node.parent == kNoParent ? node.name : entries[node.parent].relative_path + "/" + node.name;
        entries.push_back(CreatedEntry{std::move(path), node.identity, node.is_dir});
    }
    return entries;
}

Result<void> HeldWriter::room_for_one() const {
    if (nodes_.size() >= kMaxSkillEntries) return fail("Skill contains too many filesystem entries");
    return {};
}

std::size_t HeldWriter::add_node(std::size_t parent, std::string_view name, const PathIdentity& identity,
                                 bool is_dir) {
    const std::size_t index = nodes_.size();
    nodes_.push_back(Node{parent, std::string(name), identity, is_dir, {}, {}});
    if (is_dir) folders_.emplace(child_key(parent, name), index);
    return index;
}

void HeldWriter::hold_open(std::size_t index, UniqueFd fd) {
    nodes_[index].fd = std::move(fd);
    nodes_[index].lru = lru_.insert(lru_.end(), index);
    // The newest is at the back, so the folder just opened is never the one closed.
    while (lru_.size() + 1 > kMaxOpenFolders) {
        nodes_[lru_.front()].fd.reset();
        lru_.pop_front();
    }
}

Result<int> HeldWriter::open_node(std::size_t index) {
    Node& node = nodes_[index];
    if (index == 0) return node.fd.get();
    if (node.fd) {
        lru_.splice(lru_.end(), lru_, node.lru);
        return node.fd.get();
    }
    // Walk down from the nearest open ancestor, proving each folder is still ours.
    std::vector<std::size_t> chain;
    for (std::size_t at = index; at != 0 && !nodes_[at].fd; at = nodes_[at].parent) chain.push_back(at);
    for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
        const int parent = nodes_[nodes_[*at].parent].fd.get();
        auto next = open_subdir_nofollow(parent, nodes_[*at].name);
        if (!next) return fail(identity_changed_at(display_of(relative_of(*at))));
        const auto st = QM_TRY(os_result(sys::fstat(next->get())));
        if (identity_of(st) != nodes_[*at].identity) return fail(identity_changed_at(display_of(relative_of(*at))));
        hold_open(*at, std::move(*next));
    }
    return nodes_[index].fd.get();
}

Result<std::size_t> HeldWriter::child_folder(std::size_t parent, std::string_view name,
                                             const std::string& path_so_far) {
    if (const auto found = folders_.find(child_key(parent, name)); found != folders_.end()) return found->second;
    QM_TRY(room_for_one());
    const int parent_fd = QM_TRY(open_node(parent));
    auto made = QM_TRY(mkdir_verified(parent_fd, name, display_of(path_so_far)));
    const std::size_t index = add_node(parent, name, made.identity, true);
    hold_open(index, std::move(made.fd));
    return index;
}

Result<std::size_t> HeldWriter::folder_at(std::string_view relative) {
    const auto parts = QM_TRY(bounded_components(relative));
    const auto names = QM_TRY(plain_names(relative, parts));
    std::size_t index = 0;
    std::string so_far;
    for (const auto name : names) {
        if (!so_far.empty()) so_far += '/';
        so_far.append(name);
        index = QM_TRY(child_folder(index, name, so_far));
    }
    return index;
}

Result<int> HeldWriter::dir(std::string_view relative) {
    const std::size_t index = QM_TRY(folder_at(relative));
    return open_node(index);
}

Result<void> HeldWriter::create_dir(std::string_view relative) {
    QM_TRY(dir(relative));
    return {};
}

Result<std::uint64_t> HeldWriter::create_file(std::string_view relative, ByteReader& reader, bool executable) {
    const auto parts = QM_TRY(bounded_components(relative));
    if (parts.empty() || parts.back().kind != ComponentKind::normal) return fail("Refusing an unnamed file");
    const auto names = QM_TRY(plain_names(relative, parts));
    std::size_t parent = 0;
    std::string so_far;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        if (!so_far.empty()) so_far += '/';
        so_far.append(names[i]);
        parent = QM_TRY(child_folder(parent, names[i], so_far));
    }
    QM_TRY(room_for_one());
    const int folder = QM_TRY(open_node(parent));
    auto file = QM_TRY(
        os_result(sys::openat(folder, names.back(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)));
    const auto st = QM_TRY(os_result(sys::fstat(file.get())));
    add_node(parent, names.back(), identity_of(st), false);
    QM_TRY(os_result(sys::fchmod(file.get(), executable ? 0755 : 0644)));
    auto buffer = std::make_unique<char[]>(kWriteChunk);
    std::uint64_t written = 0;
    for (;;) {
        const std::size_t n = QM_TRY(reader.read(buffer.get(), kWriteChunk));
        if (n == 0) return written;
        // Refused before the bytes reach the disk, so an archive bomb cannot fill it.
        if (written + n > kMaxSkillFileBytes)
            return fail(fmt::format("{} exceeds the per-file size limit", display(relative)));
        if (tree_bytes_ + n > kMaxSkillTotalBytes) return fail("Skill exceeds the total size limit");
        QM_TRY(os_result(sys::write_all(file.get(), std::string_view(buffer.get(), n))));
        written += n;
        tree_bytes_ += n;
    }
}

Result<void> HeldWriter::copy_tree_from(const std::filesystem::path& source) {
    auto copy = QM_TRY(os_result(sys::dup_cloexec(nodes_[0].fd.get())));
    std::vector<CreatedEntry> copied;
    auto result = copy_tree_at(source, root_path_, std::move(copy), copied);
    // The copy makes a folder before what it holds, so each parent is found;
    // one that is not keeps its whole path as its name, which names it as well.
    for (const auto& entry : copied) {
        std::size_t parent = 0;
        std::string_view rest = entry.relative_path;
        for (auto slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
            const auto found = folders_.find(child_key(parent, rest.substr(0, slash)));
            if (found == folders_.end()) break;
            parent = found->second;
            rest.remove_prefix(slash + 1);
        }
        add_node(parent, rest, entry.identity, entry.is_dir);
    }
    return result;
}

}  // namespace quenmarrow::fsops
