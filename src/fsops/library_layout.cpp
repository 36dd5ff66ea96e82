// Root validation and layout folders. Each folder created here is flushed with
// its parent before the walk goes on, so a crash never loses a created level.
#include "fsops/library_layout.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>

#include "common/uuid.h"
#include "fsops/durable.h"
#include "fsops/identity.h"
#include "fsops/library_roots.h"
#include "fsops/open_dir.h"
#include "fsops/os_result.h"
#include "fsops/path_parts.h"
#include "fsops/renames.h"
#include "fsops/unlink_bound.h"

namespace quenmarrow::fsops {
namespace {

// Prepares a library root and opens or creates the folders below it. validate_library_root creates
// and resolves the root, registers it, then writes a probe file and moves it with both rename
// flags before the path is returned. A ProbeEntry pairs a file's current name with its identity,
// and the name must be updated after each move because removal needs both. open_library_folder
// walks from the root one name at a time, each level opened relative to the descriptor of the one
// above; the ensure functions are built on it.
struct ProbeEntry {
    std::string name;
    PathIdentity identity;
};

// By identity; where the flags are missing (the root is then refused) the
// bound unlink cannot work, and the probe file goes by a checked plain unlink.
Result<void> remove_probe(int root_fd, const std::string& root, const ProbeEntry& probe) {
    auto removed = unlink_bound(root_fd, probe.name, probe.identity, false, join_path(root, probe.name));
    // Only ENOSYS leads to the fallback; success and other failures are returned as they are.
    if (removed || removed.error().os_error() != ENOSYS) return removed;
    if (drop_probe_file(root_fd, probe.name, probe.identity)) return {};
    // The bound unlink's error is reported, not the fallback's.
    return removed;
}

// Checks that both renameat2 flags work in the root by moving the probe with
// them; every probe entry is removed again by identity whatever happens.
Result<void> probe_flagged_renames(int root_fd, const std::string& root, ProbeEntry& probe) {
    ProbeEntry companion{std::string(kWriteProbePrefix) + common::new_uuid_v4(), {}};
    {
        // O_EXCL guarantees that this call made the file, so the identity read from the descriptor
        // is that of an entry it may remove.
        auto fd = QM_TRY(os_result(
            sys::openat(root_fd, companion.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)));
        companion.identity = identity_of(QM_TRY(os_result(sys::fstat(fd.get()))));
    }
    // Captures by reference, so after the swap below it removes the companion under its new name.
    auto remove_companion = [&] { (void)remove_probe(root_fd, root, companion); };
    const std::string moved = std::string(kWriteProbePrefix) + common::new_uuid_v4();
    if (auto r = rename_noreplace(root_fd, probe.name, root_fd, moved); !r) {
        remove_companion();
        return fail(CoreError::from_os(r.error()));
    }
    // The caller removes the probe through this same object, so the name must follow the file
    // before the next step can fail.
    probe.name = moved;
    if (auto r = rename_exchange(root_fd, probe.name, root_fd, companion.name); !r) {
        remove_companion();
        return fail(CoreError::from_os(r.error()));
    }
    // With the probe at M and the companion at B, the exchange leaves the probe at B and the
    // companion at M; swapping the names pairs each identity with its file again.
    std::swap(probe.name, companion.name);
    remove_companion();
    return {};
}

}  // namespace

Result<std::filesystem::path> validate_library_root(const std::filesystem::path& path) {
    if (!path.is_absolute()) return fail("Library path must be absolute");
    if (has_nul(path.native())) return fail(CoreError::from_os(EINVAL));
    QM_TRY(create_dir_all(path, 0777));
    // Resolving needs an existing path, so it follows the creation. From here on the canonical
    // path is used, so spellings that differ by a link lead to one root.
    const std::string canonical = QM_TRY(os_result(sys::realpath(path.native())));
    register_library_root(canonical);
    const auto st = QM_TRY(os_result(sys::fstatat(AT_FDCWD, canonical, 0)));
    if (!S_ISDIR(st.st_mode)) return fail("Library path is not a directory");
    ProbeEntry probe{std::string(kWriteProbePrefix) + common::new_uuid_v4(), {}};
    auto root_fd = QM_TRY(os_result(sys::openat(AT_FDCWD, canonical, kDirNoFollowFlags)));
    {
        auto fd = QM_TRY(os_result(
            sys::openat(root_fd.get(), probe.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)));
        probe.identity = identity_of(QM_TRY(os_result(sys::fstat(fd.get()))));
        QM_TRY(os_result(sys::write_all(fd.get(), "quenmarrow")));
    }
    auto probed = probe_flagged_renames(root_fd.get(), canonical, probe);
    // Runs before the rename result is examined, so the probe is removed on that failure too. If
    // both failed, the rename error is the one returned.
    auto removed = remove_probe(root_fd.get(), canonical, probe);
    if (!probed) return fail(std::move(probed).error());
    QM_TRY(std::move(removed));
    return std::filesystem::path(canonical);
}

Result<UniqueFd> open_library_folder(const std::filesystem::path& root, const std::vector<std::string>& names,
                                     std::optional<unsigned> private_mode) {
    // Values up to 0xFFFF pass and are masked later: 040700 ends up as 0700.
    if (private_mode && *private_mode > 0xFFFF) return fail("Invalid folder mode");
    if (has_nul(root.native())) return fail(CoreError::from_os(EINVAL));
    // All names are checked first, so a bad one is refused before any folder is created.
    for (const auto& name : names)
        if (has_nul(name)) return fail(CoreError::from_os(EINVAL));
    QM_TRY(create_dir_all(root, 0777));
    auto current = QM_TRY(os_result(sys::openat(AT_FDCWD, root.native(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    std::string shown = root.native();
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        shown = join_path(shown, name);
        auto unusable = [&](int error_number) {
            return fail(fmt::format("Library folder is not a folder Quenmarrow can use: {} ({})", display(shown),
                                    CoreError::from_os(error_number).message()));
        };
        auto next = open_subdir_nofollow(current.get(), name);
        if (!next && next.error() == ENOENT) {
            // A private folder is made private at creation, never widened first.
            const mode_t mode = (private_mode && i + 1 == names.size()) ? (*private_mode & 07777) : 0755;
            // EEXIST is accepted because another process may have made the folder since the failed
            // open; the no-follow open below decides whether it is usable.
            if (auto made = sys::mkdirat(current.get(), name, mode); !made && made.error() != EEXIST)
                return fail(CoreError::from_os(made.error()));
            next = open_subdir_nofollow(current.get(), name);
            if (!next) return unusable(next.error());
            QM_TRY(os_result(sys::fsync(next->get())));
            QM_TRY(os_result(sys::fsync(current.get())));
        } else if (!next) {
            return unusable(next.error());
        }
        // The next name is resolved from this descriptor, so renaming a higher level during the
        // walk does not redirect it.
        current = std::move(*next);
    }
    // mkdirat's mode is narrowed by the umask and an existing folder keeps its old mode; fchmod
    // sets the exact bits in both cases. With no names this applies to the root itself.
    if (private_mode) QM_TRY(os_result(sys::fchmod(current.get(), *private_mode & 07777)));
    return current;
}

Result<void> ensure_library_folder(const std::filesystem::path& root, const std::vector<std::string>& names,
                                   std::optional<unsigned> private_mode) {
    QM_TRY(open_library_folder(root, names, private_mode));
    return {};
}

Result<void> ensure_library_layout(const std::filesystem::path& root) {
    QM_TRY(ensure_library_folder(root, {"Skills"}, std::nullopt));
    QM_TRY(ensure_library_folder(root, {"Revisions"}, std::nullopt));
    QM_TRY(ensure_library_folder(root, {"Staging"}, 0700));
    QM_TRY(ensure_library_folder(root, {"Incoming"}, std::nullopt));
    QM_TRY(ensure_library_folder(root, {"Library Data"}, 0700));
    // Must come after "Staging" on its own: only the last name gets the private mode, so a missing
    // "Staging" would be created here as 0755.
    QM_TRY(ensure_library_folder(root, {"Staging", "Quarantine"}, 0700));
    return {};
}

}  // namespace quenmarrow::fsops
