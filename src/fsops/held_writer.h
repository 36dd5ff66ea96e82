// HeldWriter: writes one new folder (its root, made with mkdir_verified) inside a
// held folder and records every entry it creates, in creation order, relative to
// that held folder; it never forgets an entry, whatever fails later, and never
// removes one. Its folders are its own descriptors, at most kMaxOpenFolders open
// at a time: an evicted one is reopened by a no-follow walk from the nearest
// open ancestor, checked against the recorded identities. Files are limited to
// the skill limits while they are written (per file and for the whole tree).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "error/core_error.h"
#include "fsops/held_dir.h"
#include "fsops/identity.h"
#include "fsops/tree_sink.h"
#include "platform/sys/unique_fd.h"

namespace quenmarrow::fsops {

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
    const std::vector<CreatedEntry>& created() const { return created_; }

private:
    struct Folder {
        PathIdentity identity;
        platform::sys::UniqueFd fd;  // closed while evicted
        std::uint64_t last_use = 0;
    };

    HeldWriter(std::string root_name, std::filesystem::path root_path) noexcept
        : root_name_(std::move(root_name)), root_path_(std::move(root_path)) {}

    Result<int> open_folder(const std::string& relative);
    void keep_bound(const std::string& in_use);
    std::string recorded_path(std::string_view relative) const;

    std::string root_name_;
    std::filesystem::path root_path_;
    std::vector<CreatedEntry> created_;
    // Keys are normalized ("/"-joined plain names), so plain string order serves.
    std::map<std::string, Folder> folders_;  // "" is the root
    std::size_t open_count_ = 0;
    std::uint64_t clock_ = 0;
    std::uint64_t tree_bytes_ = 0;
};

}  // namespace quenmarrow::fsops
