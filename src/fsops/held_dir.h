// HeldDir: a folder held open by descriptor while work happens below it, with
// the path it was opened at and its identity then. All writes below a held
// folder go through its descriptor; the identity is never refreshed, and whether
// the path still names the folder is asked explicitly with still_named.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/core_error.h"
#include "fsops/identity.h"
#include "platform/sys/unique_fd.h"

namespace quenmarrow::fsops {

class HeldDir {
public:
    // Takes `fd` (closed on failure) and its identity from a stat of it.
    static Result<HeldDir> from_verified(platform::sys::UniqueFd fd, std::filesystem::path path);
    // A new folder at `path`, made with mkdir_verified; the parent is not flushed.
    static Result<HeldDir> create(const std::filesystem::path& path);
    // A new folder `name` in `parent_fd`, made with mkdir_verified; the parent is flushed.
    static Result<HeldDir> create_at(int parent_fd, std::string_view name, const std::filesystem::path& path);

    const std::filesystem::path& path() const { return path_; }
    const PathIdentity& identity() const { return identity_; }
    int fd() const { return fd_.get(); }

    std::optional<std::string> entry_token(std::string_view name) const;
    // Fails with the identity-changed message and the held path when the path no longer names this folder.
    Result<void> still_named() const;

    // A new file (0644) written and flushed; the folder is not flushed.
    Result<void> write_new_file(std::string_view name, std::string_view bytes) const;

    // Moves `source` (which must have `expected`) into this folder as `name`, never replacing.
    Result<void> rename_into(const std::filesystem::path& source, std::string_view name,
                             const PathIdentity& expected) const;
    // A regular file (opened without following a link) copied in as `name`.
    Result<std::string> copy_file_as(std::string_view name, const std::filesystem::path& source) const;
    Result<PathIdentity> copy_file_as_recording(std::string_view name, const std::filesystem::path& source) const;

    // Tree copies into the held folder.
    Result<void> copy_tree_from(const std::filesystem::path& source) const;
    // copy_tree_from for a side folder, flushed whole, folders included, before
    // anything uses it (see SideCopy, also for `after_reading`); the hashed form
    // answers the copy's content hash, none when the copied tree is beyond the
    // skill limits.
    Result<void> copy_tree_as_side(const std::filesystem::path& source,
                                   std::function<void()> after_reading = {}) const;
    Result<std::optional<std::string>> copy_tree_as_side_hashed(const std::filesystem::path& source) const;
    Result<std::string> copy_tree_as_recorded(std::string_view name, const std::filesystem::path& source) const;
    Result<void> copy_tree_as(std::string_view name, const std::filesystem::path& source) const;
    Result<void> copy_tree_as_recording(std::string_view name, const std::filesystem::path& source,
                                        std::vector<CreatedEntry>& created) const;

private:
    HeldDir(std::filesystem::path path, PathIdentity identity, platform::sys::UniqueFd fd)
        : path_(std::move(path)), identity_(identity), fd_(std::move(fd)) {}

    std::filesystem::path path_;
    PathIdentity identity_;
    platform::sys::UniqueFd fd_;
};

}  // namespace quenmarrow::fsops
