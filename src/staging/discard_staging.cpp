// Discarding a staging folder by its manifest: only recorded entries that still
// carry their recorded identities go; anything else keeps the folder and its
// row, and is reported once as a leftover.
#include <fcntl.h>

#include "common/path_compare.h"
#include "common/utf8.h"
#include "common/uuid.h"
#include "database/library_database.h"
#include "fsops/identity.h"
#include "fsops/recorded_removal.h"
#include "fsops/remove_bound.h"
#include "plans/generated_names.h"
#include "platform/sys/sys.h"
#include "recovery/refused_paths.h"
#include "staging/staging_area.h"

namespace quenmarrow::staging {
namespace {

// Removes a staging folder with the help of the manifest stored for it in the library database.
// discard_staging checks where the path lies and takes the UUID name from its last component,
// loads the rows under that name and hands them to remove_recorded, which turns their identity
// tokens back into filesystem identities. The database row is deleted after the folder, so a
// failed removal leaves the manifest in place.
std::optional<fsops::PathIdentity> parsed_identity(std::string_view token) {
    auto parsed = plans::parse_identity_token(token);
    if (!parsed) return std::nullopt;
    return fsops::PathIdentity{parsed->first, parsed->second};
}

// The whole parent is compared, so a path nested deeper inside Staging fails. A slash is added
// only where the text does not already end in one, so a leading "/" component cannot become "//".
bool directly_in_staging(const std::filesystem::path& library_root, const std::filesystem::path& path) {
    const auto components = common::path_components(path.native());
    if (components.size() < 2) return false;
    std::string parent;
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        if (!parent.empty() && parent.back() != '/') parent += '/';
        parent.append(components[i]);
    }
    return common::same_path(parent, (library_root / "Staging").native());
}

}  // namespace

Result<std::string> staging_name(const std::filesystem::path& path) {
    const auto components = common::path_components(path.native());
    if (components.empty()) return fail(std::string(kInvalidStagingPath));
    const std::string name(components.back());
    if (!common::is_valid_utf8(name) || !common::parse_uuid_text(name))
        return fail(std::string(kInvalidStagingPath));
    return name;
}

Result<void> remove_recorded(const std::filesystem::path& path,
                             const std::vector<database::StagingManifestEntry>& rows) {
    std::optional<fsops::PathIdentity> folder;
    // The directory row with an empty path stands for the staging folder itself. Without it, or
    // with an unreadable token, nothing is removed.
    for (const auto& row : rows)
        if (row.path.empty() && row.is_dir) {
            folder = parsed_identity(row.identity);
            if (!folder) return fail(fsops::identity_changed());
            break;
        }
    if (!folder) return fail(fsops::identity_changed());
    std::vector<fsops::RecordedEntry> entries;
    entries.reserve(rows.size());
    // Tokens are all parsed before the first removal, so a bad one in the last row still leaves
    // the folder untouched.
    for (const auto& row : rows) {
        if (row.path.empty()) continue;
        auto identity = parsed_identity(row.identity);
        if (!identity) return fail(fsops::identity_changed());
        entries.push_back(fsops::RecordedEntry{row.path, {*identity}, row.is_dir});
    }
    QM_TRY(fsops::remove_recorded_entries(path, *folder, entries));
    if (!fsops::remove_entry_bound(path, *folder)) return fail(fsops::identity_changed_at(path));
    return {};
}

void discard_staging(const std::filesystem::path& library_root, const std::filesystem::path& path) {
    if (!directly_in_staging(library_root, path)) return recovery::report_leftover_once(library_root, path);
    auto name = staging_name(path);
    if (!name) return recovery::report_leftover_once(library_root, path);
    auto database = database::LibraryDatabase::open(library_root);
    if (!database) return;
    // The link itself is examined, so a dangling symlink at this path counts as present, not gone.
    const bool gone = !platform::sys::fstatat(AT_FDCWD, path.native(), AT_SYMLINK_NOFOLLOW);
    auto manifest = database->staging_manifest(*name);
    if (gone) {
        // The manifest may not even parse; the row goes by its name alone.
        (void)database->connection().execute("DELETE FROM staging_manifests WHERE name=?1", *name);
        return;
    }
    if (!manifest || !*manifest) return recovery::report_leftover_once(library_root, path);
    if (!remove_recorded(path, **manifest)) return recovery::report_leftover_once(library_root, path);
    // A stop here leaves a row without a folder; a later call for the same path deletes that row
    // through the `gone` branch.
    platform::sys::crash_point("staging.recorded_removed");
    (void)database->delete_staging_manifest(*name);
}

}  // namespace quenmarrow::staging
