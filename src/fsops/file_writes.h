// Files created or replaced so that the result is complete and durable or not
// there at all: content goes to a private temporary file, is flushed, and is
// moved into place with a no-replace or an exchanging rename checked by identity.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "error/core_error.h"
#include "fsops/identity.h"
#include "platform/sys/unique_fd.h"

namespace quenmarrow::fsops {

struct TempFile {
    std::string name;
    PathIdentity identity;
};
// ".{name}.quenmarrow-write-{uuid}" (0600), written and data-flushed.
Result<TempFile> write_private_temp(int dir_fd, std::string_view name, std::string_view bytes);

// Runs once the temporary is written, before its flush and its rename, with the
// identity the file will have; a failure discards the temporary and is the write's result.
using BeforeRename = std::function<Result<void>(const PathIdentity&)>;

// `display` is the file's full path, for messages.
Result<PathIdentity> create_file_at(int dir_fd, std::string_view name, std::string_view bytes,
                                    const std::filesystem::path& display, const BeforeRename& before = {});
Result<PathIdentity> replace_file_at(int dir_fd, std::string_view name, const PathIdentity& expected,
                                     std::string_view bytes, const std::filesystem::path& display,
                                     const BeforeRename& before = {});

struct NewFile {
    platform::sys::UniqueFd fd;  // read-write
    PathIdentity identity;
};
// The folder is flushed beside `beside` (given the new file's identity); a failure
// of either is the result, and the file stays.
Result<NewFile> create_empty_file_at(int dir_fd, std::string_view name,
                                     const std::function<Result<void>(const PathIdentity&)>& beside = {});

// The link's own identity, after reading it back and comparing its content.
Result<PathIdentity> symlink_into(std::string_view target, const std::filesystem::path& link_path);

}  // namespace quenmarrow::fsops
