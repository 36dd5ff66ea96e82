// The identity-bound renames, HeldDir::rename_into among them. Every rename is
// RENAME_NOREPLACE and every stat no-follow relative to a folder descriptor.
#include "fsops/identity_renames.h"

#include <fcntl.h>
#include <fmt/format.h>

#include "common/path_compare.h"
#include "fsops/held_dir.h"
#include "fsops/open_dir.h"
#include "fsops/os_result.h"
#include "fsops/path_parts.h"
#include "fsops/renames.h"

namespace quenmarrow::fsops {
namespace {

// Moves an entry in the same steps in each of the three renames: stat the source name, compare
// identities, rename without replacing, then stat the target name and compare again. The first
// check refuses before anything has moved; the second catches an entry swapped in between, since a
// rename takes a name and not an identity. An error can therefore come back after the move has
// happened. Callers must not read failure as proof that the source is still in place.
std::string os_text(int error_number) { return CoreError::from_os(error_number).message(); }

struct Named {
    std::string parent;
    std::string name;
};

// Splits off the last name so that the stat and the rename can both work from one parent
// descriptor. A path lacking either part is refused before any folder is opened.
Result<Named> rename_parts(const std::filesystem::path& path) {
    const auto parent = parent_of(path.native());
    if (!parent) return fail(fmt::format("Refusing rename without parent: {}", display(path)));
    const auto name = final_name_of(path.native());
    if (!name) return fail(fmt::format("Refusing rename without name: {}", display(path)));
    return Named{*parent, *name};
}

Result<UniqueFd> open_parent_for_rename(const std::filesystem::path& path, const std::string& parent) {
    auto fd = open_dir_with(parent);
    if (!fd) return fail(fmt::format("Failed to open parent of {}: {}", display(path), os_text(fd.error())));
    return std::move(*fd);
}

}  // namespace

Result<void> rename_if_same_identity(const std::filesystem::path& from, const std::filesystem::path& to,
                                     const PathIdentity& expected) {
    const auto source = QM_TRY(rename_parts(from));
    const auto target = QM_TRY(rename_parts(to));
    const auto from_dir = QM_TRY(open_parent_for_rename(from, source.parent));
    // With one shared parent the descriptor is duplicated, not opened by path again, so both ends
    // stay in the same folder even if that path is replaced meanwhile.
    UniqueFd to_dir = common::same_path(source.parent, target.parent)
                          ? QM_TRY(os_result(sys::dup_cloexec(from_dir.get())))
                          : QM_TRY(open_parent_for_rename(to, target.parent));
    const auto st = sys::fstatat(from_dir.get(), source.name, AT_SYMLINK_NOFOLLOW);
    if (!st) return fail(fmt::format("Failed to stat {}: {}", display(from), os_text(st.error())));
    if (identity_of(*st) != expected) return fail(std::string(kDestinationChanged));
    if (auto moved = rename_noreplace(from_dir.get(), source.name, to_dir.get(), target.name); !moved)
        return fail(fmt::format("Failed to rename {} -> {} without replacement: {}", display(from), display(to),
                                os_text(moved.error())));
    const auto landed = sys::fstatat(to_dir.get(), target.name, AT_SYMLINK_NOFOLLOW);
    // The text is the same as for a mismatch before the move, so the message does not tell a
    // caller whether the entry moved.
    if (!landed || identity_of(*landed) != expected) return fail(std::string(kDestinationChanged));
    return {};
}

// Both names are resolved in dir_fd; display_path only serves the error text.
Result<void> rename_in_dir_if_same_identity(int dir_fd, std::string_view from, std::string_view to,
                                            const PathIdentity& expected, const std::filesystem::path& display_path) {
    const auto st = QM_TRY(os_result(sys::fstatat(dir_fd, from, AT_SYMLINK_NOFOLLOW)));
    if (identity_of(st) != expected) return fail(identity_changed_at(display_path));
    QM_TRY(os_result(rename_noreplace(dir_fd, from, dir_fd, to)));
    const auto landed = QM_TRY(os_result(sys::fstatat(dir_fd, to, AT_SYMLINK_NOFOLLOW)));
    if (identity_of(landed) != expected) return fail(identity_changed_at(display_path));
    // Reached only when the landed entry matched. A failed sync is returned although the rename
    // has already taken place.
    return os_result(sys::fsync(dir_fd));
}

Result<void> HeldDir::rename_into(const std::filesystem::path& source, std::string_view name,
                                  const PathIdentity& expected) const {
    const std::string destination = join_path(path_.native(), name);
    const auto parent = QM_TRY(open_parent(source));
    const auto st = QM_TRY(os_result(sys::fstatat(parent.dir.get(), parent.name, AT_SYMLINK_NOFOLLOW)));
    // A mismatch here means nothing was moved; one after the rename gives the identity-changed
    // message with the destination path, so the two cases can be told apart.
    if (identity_of(st) != expected) return fail(std::string(kDestinationChanged));
    QM_TRY(os_result(rename_noreplace(parent.dir.get(), parent.name, fd_.get(), name)));
    const auto landed = QM_TRY(os_result(sys::fstatat(fd_.get(), name, AT_SYMLINK_NOFOLLOW)));
    if (identity_of(landed) != expected) return fail(identity_changed_at(destination));
    return {};
}

}  // namespace quenmarrow::fsops
