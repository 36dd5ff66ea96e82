// Regular-file opening and reading. Every walk closes its own descriptors; the
// returned descriptor is the caller's.
#include "fsops/regular_files.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>
#include <vector>

#include "fsops/messages.h"
#include "fsops/open_dir.h"
#include "fsops/os_result.h"
#include "fsops/path_parts.h"
#include "fsops/relative_path.h"

namespace quenmarrow::fsops {
namespace {

// Opens regular files by walking from a root folder one name at a time, each folder opened
// relative to the one before it, and reads them into strings. Callers check the relative path
// first, then open the root, then step through the folders and open the last name. The class
// variant keeps its root and folder descriptors between calls, so its walk can begin partway down.
// The readers start from an open descriptor or a plain path and share one bounded loop. Kind and
// identity come from stats of the open descriptor.
constexpr int kFileNoFollowFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// The plain names of `relative`, or the messages of the openers.
Result<std::vector<std::string>> relative_names(const std::filesystem::path& root,
                                                const std::filesystem::path& relative) {
    // For "a/b/c.txt" this yields a, b and c.txt: the callers walk all but the last as folders and
    // open the last as the file.
    std::vector<std::string> names;
    for (const auto& part : split_components(relative.native())) {
        if (part.kind != ComponentKind::normal)
            return fail(fmt::format("Unsafe path: {}", display_under_root(root, relative)));
        names.emplace_back(part.text);
    }
    if (names.empty()) return fail("Refusing to open empty relative path");
    return names;
}

// Runs before any folder is opened, so a bad path fails without touching the disk. The empty path
// needs its own test because validate_relative_path accepts it.
Result<void> check_relative(const std::filesystem::path& relative) {
    QM_TRY(validate_relative_path(relative.native()));
    if (split_components(relative.native()).empty()) return fail("Refusing to open empty relative path");
    return {};
}

// The root folder itself, opened by a no-follow walk; `root` holds no NUL.
Result<UniqueFd> open_root(const std::filesystem::path& root) {
    const auto parent = parent_of(root.native());
    if (!parent) return fail(fmt::format("Refusing root without parent: {}", display(root)));
    const auto root_name = final_name_of(root.native());
    if (!root_name) return fail(fmt::format("Refusing root without name: {}", display(root)));
    auto parent_fd = open_dir_with(*parent);
    if (!parent_fd)
        return fail(CoreError::from_os(parent_fd.error(),
                                       fmt::format("Failed to open parent of {}: ", display(root))));
    // The root's own name is opened relative to its parent with the no-follow opener, so a root
    // that is itself a link is refused.
    auto root_fd = open_subdir_nofollow(parent_fd->get(), *root_name);
    if (!root_fd)
        return fail(CoreError::from_os(root_fd.error(), fmt::format("Failed to open {}: ", display(root))));
    return std::move(*root_fd);
}

// A folder a file's walk keeps open above this depth is opened anew for each file.
constexpr std::size_t kMaxHeldFolders = 64;

}  // namespace

Result<UniqueFd> open_regular_file(const std::filesystem::path& root, const std::filesystem::path& relative) {
    if (has_nul(root.native()) || has_nul(relative.native())) return fail(CoreError::from_os(EINVAL));
    QM_TRY(check_relative(relative));
    UniqueFd current = QM_TRY(open_root(root));
    const auto names = QM_TRY(relative_names(root, relative));
    const std::string shown = display_under_root(root, relative);
    // Stops before the last name, which is the file. With a single name the loop does not run and
    // the file is opened directly in the root.
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        auto next = open_subdir_nofollow(current.get(), names[i]);
        if (!next) return fail(CoreError::from_os(next.error(), fmt::format("Failed to open {}: ", shown)));
        // Replaces the parent only after the child is open, since the child was looked up through
        // it.
        current = std::move(*next);
    }
    return open_regular_in(current.get(), names.back(), shown);
}

// If a folder fails to open midway, those already added to folders_ stay there. They still form an
// unbroken chain from the root, so the next call can reuse them.
Result<UniqueFd> RegularFilesUnder::open_file(const std::filesystem::path& relative) {
    if (has_nul(root_.native()) || has_nul(relative.native())) return fail(CoreError::from_os(EINVAL));
    QM_TRY(check_relative(relative));
    // Set only on success, so a root that failed to open is tried again by the next call.
    if (!root_fd_) root_fd_ = QM_TRY(open_root(root_));
    const auto names = QM_TRY(relative_names(root_, relative));
    const std::string shown = display_under_root(root_, relative);
    // The folders this file shares with the last one stay; the others close.
    std::size_t kept = 0;
    while (kept < folders_.size() && kept + 1 < names.size() && folders_[kept].first == names[kept]) ++kept;
    // After "a/b/x", a request for "a/c/y" keeps a, closes b and then opens c below a. The file's
    // own name is not compared, so a folder is never matched against it.
    folders_.erase(folders_.begin() + static_cast<std::ptrdiff_t>(kept), folders_.end());
    UniqueFd deeper;
    // A borrowed descriptor number, owned by root_fd_, folders_ or deeper. It stays valid when the
    // vector grows, because moving a UniqueFd does not change the number.
    int at = folders_.empty() ? root_fd_.get() : folders_.back().second.get();
    for (std::size_t i = kept; i + 1 < names.size(); ++i) {
        auto next = open_subdir_nofollow(at, names[i]);
        if (!next) return fail(CoreError::from_os(next.error(), fmt::format("Failed to open {}: ", shown)));
        // Once one folder has gone into deeper, the later ones must too: folders_ may hold only an
        // unbroken run from the root, or its names would no longer line up with those of the next
        // path.
        if (!deeper && folders_.size() < kMaxHeldFolders) {
            folders_.emplace_back(names[i], std::move(*next));
            at = folders_.back().second.get();
        } else {
            deeper = std::move(*next);
            at = deeper.get();
        }
    }
    return open_regular_in(at, names.back(), shown);
}

Result<UniqueFd> open_regular_in(int dir_fd, std::string_view name, std::string_view shown) {
    auto file = sys::openat(dir_fd, name, kFileNoFollowFlags);
    if (!file) return fail(CoreError::from_os(file.error(), fmt::format("Failed to open {}: ", shown)));
    // The stat is of the open descriptor, not the name, so the entry checked is the very one
    // returned even if the name is replaced meanwhile.
    const auto st = QM_TRY(os_result(sys::fstat(file->get())));
    if (!S_ISREG(st.st_mode)) return fail(fmt::format("Refusing non-regular file: {}", shown));
    return std::move(*file);
}

// Only the last name is protected from links here; links among the folders of `path` are followed
// as usual.
Result<UniqueFd> open_regular_nonblocking(const std::filesystem::path& path) {
    auto fd = QM_TRY(os_result(sys::openat(AT_FDCWD, path.native(), kFileNoFollowFlags)));
    const auto st = QM_TRY(os_result(sys::fstat(fd.get())));
    if (!S_ISREG(st.st_mode)) return fail(std::string(kNotRegularRecord));
    return fd;
}

Result<std::string> read_up_to(int fd, std::size_t limit) {
    std::string bytes;
    // One byte beyond the limit is requested so the caller can tell "exactly full" from "more":
    // with limit 10, a result of 11 bytes means the file is larger. SIZE_MAX is kept as it is,
    // since adding one would wrap to zero and read nothing.
    std::size_t wanted = limit == SIZE_MAX ? limit : limit + 1;
    char buffer[65536];
    while (bytes.size() < wanted) {
        const std::size_t chunk = std::min(sizeof buffer, wanted - bytes.size());
        auto n = sys::read(fd, buffer, chunk);
        if (!n) {
            // An interrupted read is repeated; the bytes gathered so far are kept.
            if (n.error() == EINTR) continue;
            return fail(CoreError::from_os(n.error()));
        }
        if (*n == 0) break;
        bytes.append(buffer, *n);
    }
    return bytes;
}

Result<std::string> read_regular_bytes(const std::filesystem::path& path, std::size_t limit) {
    auto fd = QM_TRY(open_regular_nonblocking(path));
    const std::string too_large = fmt::format("The file is larger than Quenmarrow will read: {}", display(path));
    const auto st = QM_TRY(os_result(sys::fstat(fd.get())));
    // Refuses by the reported size before buffering anything. A file of exactly `limit` bytes
    // passes.
    if (static_cast<std::uint64_t>(st.st_size) > limit) return fail(too_large);
    auto bytes = QM_TRY(read_up_to(fd.get(), limit));
    // The size can be out of date if the file grows after the stat, so the count actually read is
    // tested as well.
    if (bytes.size() > limit) return fail(too_large);
    return bytes;
}

Result<RegularFileContent> read_open_regular_file(UniqueFd fd) {
    const auto st = QM_TRY(os_result(sys::fstat(fd.get())));
    if (!S_ISREG(st.st_mode)) return fail(std::string(kNotRegularRecord));
    auto bytes = QM_TRY(read_up_to(fd.get(), SIZE_MAX));
    return RegularFileContent{std::move(bytes), path_identity_token_of(identity_of(st))};
}

Result<RegularFileContent> read_regular_file(const std::filesystem::path& path) {
    return read_regular_file_at(AT_FDCWD, path.native());
}

Result<RegularFileContent> read_regular_file_at(int dir_fd, std::string_view name) {
    if (has_nul(name)) return fail(CoreError::from_os(EINVAL));
    auto fd = sys::openat(dir_fd, name, kFileNoFollowFlags);
    // Every open failure, a missing file included, gives this one message; the system's error code
    // is not passed on.
    if (!fd) return fail(std::string(kNotRegularRecord));
    return read_open_regular_file(std::move(*fd));
}

Result<UniqueFd> open_or_create_regular_file_for_update(const std::filesystem::path& root,
                                                        const std::filesystem::path& relative) {
    if (has_nul(root.native()) || has_nul(relative.native())) return fail(CoreError::from_os(EINVAL));
    QM_TRY(check_relative(relative));
    if (root.native().empty() || root.native().front() != '/')
        return fail(fmt::format("Refusing non-absolute library root: {}", display(root)));
    auto top = sys::openat(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!top) return fail(CoreError::from_os(top.error(), "Failed to open filesystem root: "));
    UniqueFd current = std::move(*top);
    for (const auto& part : split_components(root.native())) {
        // The leading "/" is already open as `top`.
        if (part.kind == ComponentKind::root) continue;
        if (part.kind != ComponentKind::normal)
            return fail(fmt::format("Refusing non-canonical library root: {}", display(root)));
        auto next = open_subdir_nofollow(current.get(), part.text);
        if (!next)
            return fail(CoreError::from_os(next.error(), fmt::format("Failed to open {}: ", display(root))));
        current = std::move(*next);
    }
    const auto names = QM_TRY(relative_names(root, relative));
    const std::string shown = display_under_root(root, relative);
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        auto next = open_subdir_nofollow(current.get(), names[i]);
        if (!next) return fail(CoreError::from_os(next.error(), fmt::format("Failed to open {}: ", shown)));
        current = std::move(*next);
    }
    // Without O_EXCL or O_TRUNC an existing file is opened with its content intact, and a missing
    // one is created empty, with 0666 reduced by the umask.
    auto file = sys::openat(current.get(), names.back(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                            0666);
    if (!file) return fail(CoreError::from_os(file.error(), fmt::format("Failed to open {}: ", shown)));
    const auto st = QM_TRY(os_result(sys::fstat(file->get())));
    if (!S_ISREG(st.st_mode)) return fail(fmt::format("Refusing non-regular file: {}", shown));
    auto again = sys::fstat(file->get());
    if (!again) return fail(CoreError::from_os(again.error(), "Failed to stat opened file: "));
    // Looks the name up again and compares it with the open file. If the name was moved to another
    // file in between, the caller would hold one that later openers of the name do not reach, so
    // the call fails.
    auto named = sys::fstatat(current.get(), names.back(), AT_SYMLINK_NOFOLLOW);
    if (!named)
        return fail(
            CoreError::from_os(named.error(), fmt::format("Failed to verify {} after open: ", shown)));
    if (identity_of(*named) != identity_of(*again))
        return fail("Filesystem path changed while opening a coordination file");
    return std::move(*file);
}

}  // namespace quenmarrow::fsops
