// Flushes and durable folder chains.
#include "fsops/durable.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/path_compare.h"
#include "common/utf8.h"
#include "fsops/flush_batch.h"
#include "fsops/library_layout.h"
#include "fsops/library_roots.h"
#include "fsops/os_result.h"
#include "fsops/path_parts.h"

namespace quenmarrow::fsops {

// Flushes files and folders, and creates folder chains. The calls that take a path open the folder
// through folder_to_flush, fsync it once and let the descriptor close at the end of scope.
// sync_rename is built on sync_parent, while create_dir_all_durable either hands the chain to
// open_library_folder or runs create_dir_all and then flushes the folders it had found missing.
Result<void> full_fsync(int fd) {
    if (const int error = flush_errno(fd); error != 0) return fail(CoreError::from_os(error));
    return {};
}

Result<void> sync_dir(const std::filesystem::path& path) {
    auto fd = QM_TRY(folder_to_flush(path.native()));
    return os_result(sys::fsync(fd.get()));
}

Result<std::optional<sys::UniqueFd>> parent_to_flush(const std::filesystem::path& path) {
    if (has_nul(path.native())) return fail(CoreError::from_os(EINVAL));
    const auto parent = parent_of(path.native());
    if (!parent || parent->empty()) return std::nullopt;
    return QM_TRY(folder_to_flush(*parent));
}

Result<void> sync_parent(const std::filesystem::path& path) {
    auto parent = QM_TRY(parent_to_flush(path));
    if (!parent) return {};
    return os_result(sys::fsync(parent->get()));
}

Result<void> sync_rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (has_nul(from.native()) || has_nul(to.native())) return fail(CoreError::from_os(EINVAL));
    QM_TRY(sync_parent(from));
    const auto a = parent_of(from.native()), b = parent_of(to.native());
    // True when both parents are the same or both are absent, so the flush above already covered
    // the new name. Renaming /a/x to /a/y needs one fsync of /a.
    if (a.has_value() == b.has_value() && (!a || common::same_path(*a, *b))) return {};
    return sync_parent(to);
}

Result<void> create_dir_all(const std::filesystem::path& path, mode_t mode) {
    if (has_nul(path.native())) return fail(CoreError::from_os(EINVAL));
    std::string prefix;
    for (const auto& part : split_components(path.native())) {
        prefix = part.kind == ComponentKind::root ? "/" : join_path(prefix, part.text);
        if (part.kind == ComponentKind::root || part.kind == ComponentKind::current) continue;
        // Creation is tried first and the entry examined only on EEXIST, so a folder made by
        // someone else at the same moment is accepted like one that was there before.
        auto made = sys::mkdirat(AT_FDCWD, prefix, mode);
        if (made) continue;
        if (made.error() != EEXIST) return fail(CoreError::from_os(made.error()));
        // An existing entry must be a folder (a link to one counts, as with any path creation).
        auto st = sys::fstatat(AT_FDCWD, prefix, 0);
        if (!st) return fail(CoreError::from_os(st.error()));
        if (!S_ISDIR(st->st_mode)) return fail(CoreError::from_os(EEXIST));
    }
    return {};
}

Result<void> create_dir_all_durable(const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (has_nul(text)) return fail(CoreError::from_os(EINVAL));
    if (const auto root = find_library_root(text)) {
        const auto root_count = common::path_components(*root).size();
        const auto parts = split_components(text);
        std::vector<std::string> names;
        std::size_t seen = 0;
        for (const auto& part : parts) {
            // Skips the root's own components. With a root of 3 components, the parts at index 0,
            // 1 and 2 pass by and the later ones become names to open below it.
            if (seen++ < root_count) continue;
            if (part.kind != ComponentKind::normal || !common::is_valid_utf8(part.text))
                return fail(fmt::format("Refusing a library path: {}", display(path)));
            names.emplace_back(part.text);
        }
        QM_TRY(open_library_folder(*root, names, std::nullopt));
        return {};
    }
    std::vector<std::string> missing;
    // Climbs until an ancestor can be looked up. For /a/b/c where only /a exists, this collects
    // /a/b/c and then /a/b; the reverse loop below therefore flushes /a/b and /a before /a/b/c.
    for (std::optional<std::string> at = text; at && !at->empty(); at = parent_of(*at)) {
        if (sys::fstatat(AT_FDCWD, *at, AT_SYMLINK_NOFOLLOW)) break;
        missing.push_back(*at);
    }
    QM_TRY(create_dir_all(path, 0777));
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        QM_TRY(sync_dir(*it));
        QM_TRY(sync_parent(*it));
    }
    return {};
}

}  // namespace quenmarrow::fsops
