// Durability order: the caller's record of the temporary file (when given) and
// the temporary's data flush, side by side, then the rename, then the folder
// flush. An existing file is never overwritten by create_file_at, and a file
// found in place of the expected one is never removed by replace_file_at.
#include "fsops/file_writes.h"

#include <fcntl.h>

#include <cerrno>

#include "common/uuid.h"
#include "fsops/durable.h"
#include "fsops/flush_batch.h"
#include "fsops/open_dir.h"
#include "fsops/os_result.h"
#include "fsops/path_parts.h"
#include "fsops/renames.h"
#include "fsops/unlink_bound.h"

namespace quenmarrow::fsops {

namespace {

struct OpenTemp {
    sys::UniqueFd fd;
    TempFile temp;
};

// The temporary, written and not yet flushed.
Result<OpenTemp> write_unflushed_temp(int dir_fd, std::string_view name, std::string_view bytes) {
    std::string temp = "." + display(name) + ".quenmarrow-write-" + common::new_uuid_v4();
    if (temp.find('\0') != std::string::npos) return fail("Invalid record name");
    auto fd = QM_TRY(
        os_result(sys::openat(dir_fd, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)));
    const auto st = QM_TRY(os_result(sys::fstat(fd.get())));
    QM_TRY(os_result(sys::write_all(fd.get(), bytes)));
    return OpenTemp{std::move(fd), TempFile{std::move(temp), identity_of(st)}};
}

}  // namespace

Result<TempFile> write_private_temp(int dir_fd, std::string_view name, std::string_view bytes) {
    auto written = QM_TRY(write_unflushed_temp(dir_fd, name, bytes));
    QM_TRY(full_fsync(written.fd.get()));
    return std::move(written.temp);
}

namespace {

// After a failed rename: the temporary file goes, and the rename's error is reported.
std::unexpected<CoreError> discard_after(int dir_fd, const TempFile& temp,
                                         const std::filesystem::path& display_path, int rename_error) {
    if (auto discarded = discard_temp(dir_fd, temp.name, temp.identity, display_path); !discarded)
        return fail(std::move(discarded).error());
    return fail(CoreError::from_os(rename_error));
}

// The temporary, written and flushed. `before` runs beside the flush (it is
// usually a commit, a wait on the disk of its own): the temporary keeps its
// private name until both are done, whatever it records.
Result<TempFile> accepted_temp(int dir_fd, std::string_view name, std::string_view bytes,
                               const std::filesystem::path& display_path, const BeforeRename& before) {
    if (!before) return write_private_temp(dir_fd, name, bytes);
    auto written = QM_TRY(write_unflushed_temp(dir_fd, name, bytes));
    auto accepted = flush_beside(written.fd.get(), [&] { return before(written.temp.identity); });
    if (!accepted) {
        (void)discard_temp(dir_fd, written.temp.name, written.temp.identity, display_path);
        return std::unexpected(std::move(accepted).error());
    }
    return std::move(written.temp);
}

}  // namespace

Result<PathIdentity> create_file_at(int dir_fd, std::string_view name, std::string_view bytes,
                                    const std::filesystem::path& display_path, const BeforeRename& before) {
    const auto temp = QM_TRY(accepted_temp(dir_fd, name, bytes, display_path, before));
    if (auto renamed = rename_noreplace(dir_fd, temp.name, dir_fd, name); !renamed)
        return discard_after(dir_fd, temp, display_path, renamed.error());
    QM_TRY(os_result(sys::fsync(dir_fd)));
    return temp.identity;
}

Result<PathIdentity> replace_file_at(int dir_fd, std::string_view name, const PathIdentity& expected,
                                     std::string_view bytes, const std::filesystem::path& display_path,
                                     const BeforeRename& before) {
    const auto temp = QM_TRY(accepted_temp(dir_fd, name, bytes, display_path, before));
    if (auto swapped = rename_exchange(dir_fd, temp.name, dir_fd, name); !swapped)
        return discard_after(dir_fd, temp, display_path, swapped.error());
    const auto previous = QM_TRY(os_result(sys::fstatat(dir_fd, temp.name, AT_SYMLINK_NOFOLLOW)));
    if (identity_of(previous) == expected) {
        QM_TRY(unlink_bound(dir_fd, temp.name, expected, false,
                            with_final_name(display_path.native(), temp.name)));
        QM_TRY(os_result(sys::fsync(dir_fd)));
        return temp.identity;
    }
    // Someone replaced the file since its identity was taken: give theirs back its name.
    const std::string temp_path = with_final_name(display_path.native(), temp.name);
    if (!rename_exchange(dir_fd, temp.name, dir_fd, name)) return fail(identity_changed_at(temp_path));
    (void)unlink_bound(dir_fd, temp.name, temp.identity, false, temp_path);
    return fail(identity_changed());
}

Result<NewFile> create_empty_file_at(int dir_fd, std::string_view name,
                                     const std::function<Result<void>(const PathIdentity&)>& beside) {
    auto fd = QM_TRY(
        os_result(sys::openat(dir_fd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)));
    const auto st = QM_TRY(os_result(sys::fstat(fd.get())));
    if (beside) {
        QM_TRY(flush_beside(dir_fd, [&] { return beside(identity_of(st)); }));
    } else {
        QM_TRY(os_result(sys::fsync(dir_fd)));
    }
    return NewFile{std::move(fd), identity_of(st)};
}

Result<PathIdentity> symlink_into(std::string_view target, const std::filesystem::path& link_path) {
    if (has_nul(target)) return fail(CoreError::from_os(EINVAL));
    auto parent = QM_TRY(open_parent_dir(link_path));
    QM_TRY(os_result(sys::symlinkat(target, parent.dir.get(), parent.name)));
    const auto st = QM_TRY(os_result(sys::fstatat(parent.dir.get(), parent.name, AT_SYMLINK_NOFOLLOW)));
    if (!S_ISLNK(st.st_mode)) return fail(identity_changed_at(link_path));
    const auto content = QM_TRY(os_result(sys::readlinkat(parent.dir.get(), parent.name)));
    if (content != target) return fail(identity_changed_at(link_path));
    return identity_of(st);
}

}  // namespace quenmarrow::fsops
