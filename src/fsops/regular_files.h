// Opening and reading regular files without following links: below a library
// root by a no-follow walk, by path with O_NONBLOCK (so a pipe or device is
// refused without blocking), and the coordination file opened or created by a
// walk from "/". Reads that buffer a whole file are bounded before buffering.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/core_error.h"
#include "platform/sys/unique_fd.h"

namespace quenmarrow::fsops {

using platform::sys::UniqueFd;

inline constexpr std::string_view kNotRegularRecord = "The record is not a regular file; it was not read.";

Result<UniqueFd> open_regular_file(const std::filesystem::path& root, const std::filesystem::path& relative);

// open_regular_file for many files of one root, with its checks and messages:
// the root is opened once, for the first file, and the folders of the last
// file stay open, so each further file of a folder costs one open rather than
// a walk from the library. Every file comes from the folder the root was when
// it was opened.
class RegularFilesUnder {
public:
    explicit RegularFilesUnder(std::filesystem::path root) : root_(std::move(root)) {}
    Result<UniqueFd> open_file(const std::filesystem::path& relative);

private:
    std::filesystem::path root_;
    UniqueFd root_fd_;  // opened for the first file
    // The last file's folders below the root, outermost first; at most kMaxHeldFolders.
    std::vector<std::pair<std::string, UniqueFd>> folders_;
};

Result<UniqueFd> open_regular_nonblocking(const std::filesystem::path& path);
// The last step of open_regular_file: `name` in the open folder, without following
// a link, non-blocking, required to be a regular file; `shown` names it in messages.
Result<UniqueFd> open_regular_in(int dir_fd, std::string_view name, std::string_view shown);

// Fails with "The file is larger than Quenmarrow will read: {path}" above `limit` bytes.
Result<std::string> read_regular_bytes(const std::filesystem::path& path, std::size_t limit);

struct RegularFileContent {
    std::string bytes;
    std::string identity_token;  // of the stat taken before the read
};
Result<RegularFileContent> read_regular_file(const std::filesystem::path& path);
Result<RegularFileContent> read_regular_file_at(int dir_fd, std::string_view name);
// Takes ownership of `fd` and closes it in every case.
Result<RegularFileContent> read_open_regular_file(UniqueFd fd);

// Reads at most `limit` bytes from `fd`'s position; `limit + 1` bytes read means "more".
Result<std::string> read_up_to(int fd, std::size_t limit);

Result<UniqueFd> open_or_create_regular_file_for_update(const std::filesystem::path& root,
                                                        const std::filesystem::path& relative);

}  // namespace quenmarrow::fsops
