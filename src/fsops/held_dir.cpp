// HeldDir's own operations: taking, naming checks, creation and new files. Its
// renames and copies live with the removal and copy code.
#include "fsops/held_dir.h"

#include <fcntl.h>

#include "fsops/durable.h"
#include "fsops/mkdir_verified.h"
#include "fsops/open_dir.h"
#include "fsops/os_result.h"
#include "fsops/path_parts.h"

namespace quenmarrow::fsops {

Result<HeldDir> HeldDir::from_verified(UniqueFd fd, std::filesystem::path path) {
    // Asking the descriptor rather than the path ties the identity to the folder actually held,
    // even if the path was renamed meanwhile.
    const auto st = QM_TRY(os_result(sys::fstat(fd.get())));
    return HeldDir(std::move(path), identity_of(st), std::move(fd));
}

Result<HeldDir> HeldDir::create(const std::filesystem::path& path) {
    auto parent = QM_TRY(open_parent_dir(path));
    auto made = QM_TRY(mkdir_verified(parent.dir.get(), parent.name, path.native()));
    return HeldDir(path, made.identity, std::move(made.fd));
}

Result<HeldDir> HeldDir::create_at(int parent_fd, std::string_view name, const std::filesystem::path& path) {
    auto made = QM_TRY(mkdir_verified(parent_fd, name, path.native()));
    // Flushing the parent makes the new name itself durable. If this fails, the caller gets an
    // error though the folder already exists.
    QM_TRY(os_result(sys::fsync(parent_fd)));
    return HeldDir(path, made.identity, std::move(made.fd));
}

std::optional<std::string> HeldDir::entry_token(std::string_view name) const {
    auto st = sys::fstatat(fd_.get(), name, AT_SYMLINK_NOFOLLOW);
    // Any stat failure gives none, not just a missing entry. A link gets its own token, not its
    // target's.
    if (!st) return std::nullopt;
    return path_identity_token_of(identity_of(*st));
}

Result<void> HeldDir::still_named() const {
    // The parent is reopened by path because the held descriptor would keep answering for a folder
    // that had been moved away.
    auto parent = QM_TRY(open_parent_dir(path_));
    auto st = sys::fstatat(parent.dir.get(), parent.name, AT_SYMLINK_NOFOLLOW);
    if (!st || identity_of(*st) != identity_) return fail(identity_changed_at(path_));
    return {};
}

Result<void> HeldDir::write_new_file(std::string_view name, std::string_view bytes) const {
    // O_EXCL makes an existing name fail, even a dangling link. A later write or flush error
    // leaves the new file in place.
    auto file = QM_TRY(
        os_result(sys::openat(fd_.get(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)));
    QM_TRY(os_result(sys::write_all(file.get(), bytes)));
    QM_TRY(full_fsync(file.get()));
    return {};
}

}  // namespace quenmarrow::fsops
