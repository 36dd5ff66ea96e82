// The JSON writers. Below a registered library root the folder is reached by the
// no-follow walk and every step is relative to its descriptor; outside the roots
// the folder is opened by path. Failures leave ".tmp-{uuid}" for inspection.
#include "fsops/atomic_json.h"

#include <fcntl.h>

#include <cerrno>
#include <optional>
#include <string>

#include "common/utf8.h"
#include "common/uuid.h"
#include "fsops/durable.h"
#include "fsops/library_layout.h"
#include "fsops/library_roots.h"
#include "fsops/open_dir.h"
#include "fsops/os_result.h"
#include "fsops/path_parts.h"
#include "json/write.h"

namespace quenmarrow::fsops {
namespace {

// Writes `text` to a new ".tmp-{uuid}" in `dir_fd`, flushes it, renames it over
// `name` and flushes the folder.
Result<void> write_document(int dir_fd, const std::string& name, const std::string& text, mode_t mode,
                            bool exact_mode) {
    const std::string temp = ".tmp-" + common::new_uuid_v4();
    auto fd = QM_TRY(os_result(sys::openat(dir_fd, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode)));
    if (exact_mode) QM_TRY(os_result(sys::fchmod(fd.get(), mode)));
    QM_TRY(os_result(sys::write_all(fd.get(), text)));
    QM_TRY(full_fsync(fd.get()));
    fd.reset();
    QM_TRY(os_result(sys::renameat(dir_fd, temp, dir_fd, name)));
    sys::crash_point("atomic_write_json.renamed");
    return os_result(sys::fsync(dir_fd));
}

struct Target {
    std::string parent;
    std::string name;
};

Result<Target> split_target(const std::filesystem::path& path) {
    // Checked first: a NUL in the final name would otherwise fail only at the
    // rename, after the folder was made and the temporary file written.
    if (has_nul(path.native())) return fail(CoreError::from_os(EINVAL));
    auto parent = parent_of(path.native());
    if (!parent) return fail("Output path has no parent");
    auto name = final_name_of(path.native());
    if (!name) return fail("Refusing to write an unnamed path");
    return Target{std::move(*parent), std::move(*name)};
}

// The parent folder, created where missing, opened by descriptor.
Result<UniqueFd> open_output_folder(const std::string& parent) {
    if (find_library_root(parent)) {
        QM_TRY(create_dir_all_durable(parent));
        return os_result(open_dir_with(parent));
    }
    const std::string where = parent.empty() ? "." : parent;
    QM_TRY(create_dir_all(where, 0777));
    return os_result(sys::openat(AT_FDCWD, where, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

Result<void> atomic_write_json(const std::filesystem::path& path, const json::Value& value) {
    const auto target = QM_TRY(split_target(path));
    auto dir = QM_TRY(open_output_folder(target.parent));
    const std::string text = QM_TRY(json::write_pretty(value));
    return write_document(dir.get(), target.name, text, 0666, false);
}

Result<void> atomic_write_json_with_mode(const std::filesystem::path& path, const json::OrderedValue& value,
                                         bool private_mode) {
    const auto target = QM_TRY(split_target(path));
    const std::string text = QM_TRY(json::write_pretty(value));
    if (!private_mode) {
        auto dir = QM_TRY(open_output_folder(target.parent));
        return write_document(dir.get(), target.name, text, 0666, false);
    }
    const auto grandparent = parent_of(target.parent);
    if (!grandparent) return fail("A private folder needs a parent");
    const auto folder_name = final_name_of(target.parent);
    if (!folder_name || !common::is_valid_utf8(*folder_name)) return fail("A private folder needs a name");
    QM_TRY(create_dir_all(grandparent->empty() ? "." : *grandparent, 0777));
    auto dir = QM_TRY(open_library_folder(grandparent->empty() ? "." : *grandparent, {*folder_name}, 0700));
    return write_document(dir.get(), target.name, text, 0600, true);
}

}  // namespace quenmarrow::fsops
