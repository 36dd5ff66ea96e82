// HeldWriter: writes one new folder (its root, made with mkdir_verified) inside a
// held folder and records every entry it creates, in creation order, relative to
// that held folder; it never forgets an entry, whatever fails later, and never
// removes one. Every entry counts toward the skill's walk entries (the root is
// one): the 4,001st is refused before it is made, and so is a path longer than
// kMaxSinkPathBytes or with more than kMaxSinkPathComponents components. Entries
// are kept as a parent index and a name, so the bookkeeping stays linear in what
// is written. Its folders are its own descriptors, at most kMaxOpenFolders open
// at a time: an evicted one is reopened by a no-follow walk from the nearest
// open ancestor, checked against the recorded identities. Files are limited to
// the skill limits while they are written (per file and for the whole tree).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error/core_error.h"
#include "fsops/held_dir.h"
#include "fsops/identity.h"
#include "fsops/tree_sink.h"
#include "platform/sys/unique_fd.h"

namespace quenmarrow::fsops {

// The longest relative path a sink is handed, and its most components.
inline constexpr std::size_t kMaxSinkPathBytes = 4096;
inline constexpr std::size_t kMaxSinkPathComponents = 256;

class HeldWriter final : public TreeSink {
public:
    static Result<HeldWriter> create_folder(const HeldDir& held, std::string_view name);

    HeldWriter(HeldWriter&&) noexcept = default;
    HeldWriter& operator=(HeldWriter&&) noexcept = default;

    // The folder at `relative` below the root, opened or created; the descriptor
    // stays the writer's and is valid only until the writer's next call.
    Result<int> dir(std::string_view relative);

    Result<void> create_dir(std::string_view relative) override;
    Result<std::uint64_t> create_file(std::string_view relative, ByteReader& reader, bool executable) override;
    Result<void> copy_tree_from(const std::filesystem::path& source) override;

    const std::string& root_name() const { return root_name_; }
    const std::filesystem::path& root_path() const { return root_path_; }
    // Every entry made so far, in creation order, its path led by the root's name.
    std::vector<CreatedEntry> created() const;
    // The entries made so far, the root included.
    std::size_t entry_count() const { return nodes_.size(); }

private:
    static constexpr std::size_t kNoParent = static_cast<std::size_t>(-1);

    struct Node {
        std::size_t parent = kNoParent;
        std::string name;
        PathIdentity identity;
        bool is_dir = false;
        platform::sys::UniqueFd fd;  // folders only; closed while evicted (the root never is)
        std::list<std::size_t>::iterator lru;
    };

    HeldWriter(std::string root_name, std::filesystem::path root_path) noexcept
        : root_name_(std::move(root_name)), root_path_(std::move(root_path)) {}

    Result<std::size_t> folder_at(std::string_view relative);
    Result<std::size_t> child_folder(std::size_t parent, std::string_view name, const std::string& path_so_far);
    Result<int> open_node(std::size_t index);
    void hold_open(std::size_t index, platform::sys::UniqueFd fd);
    Result<void> room_for_one() const;
    std::size_t add_node(std::size_t parent, std::string_view name, const PathIdentity& identity, bool is_dir);
    std::string relative_of(std::size_t index) const;
    std::string display_of(std::string_view relative) const;

    std::string root_name_;
    std::filesystem::path root_path_;
    std::vector<Node> nodes_;  // 0 is the root
    // A folder's index by its parent's index and its name.
    std::unordered_map<std::string, std::size_t> folders_;
    // Open folders below the root, least recently used first.
    std::list<std::size_t> lru_;
    std::uint64_t tree_bytes_ = 0;
};

}  // namespace quenmarrow::fsops
