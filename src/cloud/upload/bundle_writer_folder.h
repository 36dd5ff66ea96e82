// The files of a content folder as the bundle writer reads them: each opened
// below the folder one component at a time without following a link (each
// folder opened once while the manifest's files pass through it), checked to
// be a regular file, and read to its size plus one byte while it is hashed.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error/core_error.h"
#include "fsops/dir_stack.h"
#include "platform/sys/unique_fd.h"

namespace quenmarrow::cloud::upload {

struct BundleSourceFile {
    platform::sys::UniqueFd fd;
    struct stat status {};
};

class BundleFolder {
public:
    static Result<platform::sys::UniqueFd> open_root(const std::filesystem::path& folder);
    // `root_fd` stays the caller's and must outlive this walk.
    BundleFolder(int root_fd, std::string display) : stack_(root_fd, std::move(display)) {}

    // The regular file at a manifest path; paths come in manifest order.
    Result<BundleSourceFile> open_file(std::string_view relative);

private:
    Result<int> enter_parent_of(const std::vector<std::string_view>& names);

    fsops::DirStack stack_;
    std::vector<std::string> entered_;  // the names of the folders on the stack
};

// Reads `size` bytes of `fd` into `out`, which has room for one byte more, and
// compares their SHA-256 with `sha256`; any other length or digest means the
// file changed.
Result<void> read_committed(int fd, char* out, std::uint64_t size, std::string_view sha256);

CoreError revision_changed();

}  // namespace quenmarrow::cloud::upload
