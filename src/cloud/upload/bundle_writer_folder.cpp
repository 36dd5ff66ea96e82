// A link, a file where a folder was, or an entry of another kind met on the
// way is a change of the revision since its manifest was taken; anything else
// the system reports is passed on as its error.
#include "cloud/upload/bundle_writer_folder.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "cloud/upload/bundle_writer.h"
#include "common/sha256.h"
#include "fsops/identity.h"
#include "fsops/open_dir.h"
#include "platform/sys/sys.h"

namespace quenmarrow::cloud::upload {
namespace {

namespace sys = platform::sys;

constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
// Reads this large keep each piece in cache for the hash that follows it.
constexpr std::size_t kReadPiece = 256 * 1024;

CoreError open_error(int error_number) {
    // ENXIO: a socket, or a FIFO opened without a writer; not a regular file either way.
    if (error_number == ELOOP || error_number == ENOTDIR || error_number == ENXIO) return revision_changed();
    return CoreError::from_os(error_number);
}

std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> names;
    std::size_t start = 0;
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', start)) {
        names.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    names.push_back(path.substr(start));
    return names;
}

}  // namespace

CoreError revision_changed() { return CoreError(std::string(kBundleChanged)); }

Result<platform::sys::UniqueFd> BundleFolder::open_root(const std::filesystem::path& folder) {
    auto fd = sys::openat(AT_FDCWD, folder.native(), fsops::kDirNoFollowFlags);
    if (!fd) return fail(open_error(fd.error()));
    return std::move(*fd);
}

Result<int> BundleFolder::enter_parent_of(const std::vector<std::string_view>& names) {
    const std::size_t folders = names.size() - 1;
    std::size_t shared = 0;
    while (shared < folders && shared < entered_.size() && entered_[shared] == names[shared]) ++shared;
    while (entered_.size() > shared) {
        stack_.pop();
        entered_.pop_back();
    }
    for (std::size_t i = shared; i < folders; ++i) {
        auto parent = stack_.top();
        if (!parent) {
            // Reopening an evicted folder checks its identity; a mismatch is the same change.
            if (fsops::is_identity_changed(parent.error().message())) return fail(revision_changed());
            return fail(parent.error());
        }
        auto opened = fsops::open_subdir_nofollow(*parent, names[i]);
        if (!opened) return fail(open_error(opened.error()));
        auto status = sys::fstat(opened->get());
        if (!status) return fail(CoreError::from_os(status.error()));
        QM_TRY(stack_.push(std::string(names[i]), std::move(*opened), fsops::identity_of(*status)));
        entered_.emplace_back(names[i]);
    }
    auto top = stack_.top();
    if (!top && fsops::is_identity_changed(top.error().message())) return fail(revision_changed());
    return top;
}

Result<BundleSourceFile> BundleFolder::open_file(std::string_view relative) {
    const auto names = components(relative);
    const int parent = QM_TRY(enter_parent_of(names));
    auto fd = sys::openat(parent, names.back(), kFileFlags);
    if (!fd) return fail(open_error(fd.error()));
    auto status = sys::fstat(fd->get());
    if (!status) return fail(CoreError::from_os(status.error()));
    if (!S_ISREG(status->st_mode)) return fail(revision_changed());
    return BundleSourceFile{std::move(*fd), *status};
}

Result<void> read_committed(int fd, char* out, std::uint64_t size, std::string_view sha256) {
    common::Sha256 digest;
    std::uint64_t done = 0;
    // One byte past the size is asked for, so a file that grew is seen.
    while (done <= size) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadPiece, size + 1 - done));
        auto n = sys::read(fd, out + done, want);
        if (!n) {
            if (n.error() == EINTR) continue;
            return fail(CoreError::from_os(n.error()));
        }
        if (*n == 0) break;
        digest.update(std::string_view(out + done, *n));
        done += *n;
    }
    if (done != size || digest.finish_hex() != sha256) return fail(revision_changed());
    return {};
}

}  // namespace quenmarrow::cloud::upload
