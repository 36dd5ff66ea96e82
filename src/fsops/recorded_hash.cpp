// The recorded walks. Running out of descriptors is reported as such, so a user
// is not told that a copy changed when it was only the process's limits. The
// tree walk keeps at most a DirStack's bound of folders open, whatever the depth.
#include "fsops/recorded_hash.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <unordered_map>
#include <vector>
#include <memory>

#include "common/sha256.h"
#include "common/utf8.h"
#include "fsops/dir_stack.h"
#include "fsops/manifest_order.h"
#include "fsops/messages.h"
#include "fsops/open_dir.h"
#include "fsops/os_result.h"
#include "fsops/path_parts.h"
#include "fsops/regular_files.h"

namespace quenmarrow::fsops {
namespace {

struct Recorded {
    PathIdentity identity;
    bool is_dir;
};
// Keyed by the "/"-joined plain names, as the walk builds its paths; a path with
// any other component keeps its text and so matches nothing the walk visits.
using RecordedMap = std::unordered_map<std::string, Recorded>;
using DigestMap = std::map<std::string, std::string, ManifestOrder>;

std::string recorded_key(std::string_view path) {
    std::string key;
    for (const auto& part : split_components(path)) {
        if (part.kind != ComponentKind::normal) return std::string(path);
        // Appended in place: joining anew per component would cost the square of the depth.
        if (!key.empty()) key += '/';
        key.append(part.text);
    }
    return key;
}

bool out_of_descriptors(const CoreError& error) {
    const auto number = error.os_error();
    return number && (*number == EMFILE || *number == ENFILE);
}

// Running out of descriptors anywhere in the walk reads as such, never as a change.
template <class T>
Result<T> descriptors_told(Result<T>&& result) {
    if (!result && out_of_descriptors(result.error())) return fail(std::string(kTooManyOpenFiles));
    return std::move(result);
}

std::unexpected<CoreError> open_failed(int error_number) { return fail(open_failure(error_number)); }

Result<std::string> digest_of(int fd) {
    common::Sha256 sha;
    auto buffer = std::make_unique<char[]>(65536);
    for (;;) {
        auto n = sys::read(fd, buffer.get(), 65536);
        if (!n) {
            if (n.error() == EINTR) continue;
            return fail(CoreError::from_os(n.error()));
        }
        if (*n == 0) return sha.finish_hex();
        sha.update(std::string_view(buffer.get(), *n));
    }
}

struct Frame {
    std::vector<std::string> names;
    std::size_t next = 0;
    std::string relative;
};

// Iterative over a DirStack, so a deep copy holds a bounded number of folders open.
Result<void> hash_recorded_walk(int root_fd, const std::filesystem::path& root, const RecordedMap& recorded,
                                std::size_t& visited, DigestMap& digests) {
    DirStack stack(root_fd, root.native());
    std::vector<Frame> frames;
    frames.push_back(Frame{QM_TRY(descriptors_told(child_names(root_fd))), 0, ""});
    while (!frames.empty()) {
        Frame& frame = frames.back();
        if (frame.next == frame.names.size()) {
            frames.pop_back();
            stack.pop();
            continue;
        }
        const std::string name = frame.names[frame.next++];
        const std::string relative = join_path(frame.relative, name);
        const int dir_fd = QM_TRY(descriptors_told(stack.top()));
        const auto st = QM_TRY(os_result(sys::fstatat(dir_fd, name, AT_SYMLINK_NOFOLLOW)));
        const auto found = recorded.find(relative);
        if (found == recorded.end() || found->second.identity != identity_of(st)) return fail(identity_changed());
        if (!found->second.is_dir) {
            if (!S_ISREG(st.st_mode)) return fail(identity_changed());
            ++visited;
            auto fd = sys::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (!fd) return open_failed(fd.error());
            auto opened = sys::fstat(fd->get());
            if (!opened || !S_ISREG(opened->st_mode) || identity_of(*opened) != identity_of(st))
                return fail(identity_changed());
            digests[relative] = QM_TRY(digest_of(fd->get()));
            continue;
        }
        if (!S_ISDIR(st.st_mode)) return fail(identity_changed());
        ++visited;
        auto child = open_subdir_nofollow(dir_fd, name);
        if (!child) return open_failed(child.error());
        const auto opened = QM_TRY(os_result(sys::fstat(child->get())));
        if (identity_of(opened) != identity_of(st)) return fail(identity_changed());
        auto names = QM_TRY(descriptors_told(child_names(child->get())));
        QM_TRY(stack.push(name, std::move(*child), identity_of(st)));
        frames.push_back(Frame{std::move(names), 0, relative});
    }
    return {};
}

// The fingerprint over each file's walk path and digest, in manifest order.
std::string fingerprint_of_digests(const DigestMap& digests) {
    common::Sha256 tree;
    for (const auto& [relative, digest] : digests) {
        std::string text = common::to_lossy_utf8(relative);
        std::replace(text.begin(), text.end(), '\\', '/');
        tree.update(text);
        tree.update(std::string_view("\0", 1));
        tree.update(digest);
        tree.update(std::string_view("\0", 1));
    }
    return tree.finish_hex();
}

}  // namespace

Result<std::string> hash_recorded_tree(const std::filesystem::path& root, const std::vector<CreatedEntry>& entries) {
    RecordedMap recorded;
    for (const auto& entry : entries)
        recorded.insert_or_assign(recorded_key(entry.relative_path), Recorded{entry.identity, entry.is_dir});
    const auto top = recorded.find("");
    if (top == recorded.end() || !top->second.is_dir) return fail(identity_changed());
    auto parent = QM_TRY(open_parent_dir(root));
    auto root_fd = open_subdir_nofollow(parent.dir.get(), parent.name);
    if (!root_fd) return open_failed(root_fd.error());
    parent.dir.reset();
    const auto st = QM_TRY(os_result(sys::fstat(root_fd->get())));
    if (identity_of(st) != top->second.identity) return fail(identity_changed());
    std::size_t visited = 1;
    DigestMap digests;
    QM_TRY(hash_recorded_walk(root_fd->get(), root, recorded, visited, digests));
    if (visited != recorded.size()) return fail(identity_changed());
    return fingerprint_of_digests(digests);
}

std::string recorded_tree_fingerprint(const std::vector<ManifestFile>& files) {
    DigestMap digests;
    for (const auto& file : files) digests[file.path] = file.sha256;
    return fingerprint_of_digests(digests);
}

Result<std::string> hash_recorded_file(const std::filesystem::path& path, const PathIdentity& expected) {
    auto fd = open_regular_nonblocking(path);
    if (!fd) return fail(identity_changed());
    const auto st = QM_TRY(os_result(sys::fstat(fd->get())));
    if (identity_of(st) != expected) return fail(identity_changed());
    return digest_of(fd->get());
}

}  // namespace quenmarrow::fsops
