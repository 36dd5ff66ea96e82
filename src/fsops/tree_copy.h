// copy_tree_at: the one tree copy. The source is walked without following links
// (a folder before its contents, each folder in listing order); folders are made
// with mkdir_verified and files with copy_open_file_at, so nothing already in the
// destination is ever written into. Files are copied by workers side by side;
// every created entry is appended in walk order, and a failed copy still
// appends every entry it made; nothing is removed on failure. Links and names
// that are not UTF-8 stop the copy; pipes, sockets and devices are skipped.
// Every file is flushed before the copy succeeds, and a source root that its
// path no longer names by then fails the copy with the identity-changed message.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "error/core_error.h"
#include "fsops/content_manifest.h"
#include "fsops/held_dir.h"
#include "fsops/identity.h"
#include "platform/sys/unique_fd.h"

namespace quenmarrow::fsops {

// A copy into a side folder that nothing reads until it is flushed whole: each
// file gets its mode before its one flush, since a crash can leave such a file
// only where nothing takes it for content; the copy flushes its folders too, the
// destination and the folder holding it included, beside the files. With `files`
// each copied file's manifest entry is taken from the bytes as they were written.
struct SideCopy {
    std::vector<ManifestFile>* files = nullptr;
    // Runs once every byte of the source was read, on a thread of its own while the
    // copy is flushed (on the calling thread when none can be started); the copy
    // returns only after it has.
    std::function<void()> after_reading{};
};

// Takes `destination` and closes it; entries are recorded relative to it. With
// `hashed` (any copy) each copied file's manifest entry is taken from the bytes
// as they were written, as a side copy's `files` are.
Result<void> copy_tree_at(const std::filesystem::path& source_root, const std::filesystem::path& destination_display,
                          platform::sys::UniqueFd destination, std::vector<CreatedEntry>& created,
                          std::optional<SideCopy> side = std::nullopt, std::vector<ManifestFile>* hashed = nullptr);

// copy_tree_as_recording of a held folder (the new folder recorded first, as
// ""), with each copied file's manifest entry taken from the bytes as written.
Result<void> copy_tree_as_hashed(const HeldDir& held, std::string_view name, const std::filesystem::path& source,
                                 std::vector<CreatedEntry>& created, std::vector<ManifestFile>& files);

}  // namespace quenmarrow::fsops
