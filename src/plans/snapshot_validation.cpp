// The journal's own list of paths is never trusted: the targets come from
// the plan read against the backup of the database taken before the apply.
#include "plans/snapshot_validation.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <map>
#include <set>

#include "common/path_compare.h"
#include "common/utf8.h"
#include "plans/journal_support.h"
#include "plans/snapshot_restore.h"
#include "plans/transaction_folder.h"
#include "platform/sys/sys.h"
#include "recovery/path_validation.h"
#include "recovery/quarantine.h"
#include "recovery/refuse_backup.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"

namespace quenmarrow::plans {

namespace sys = platform::sys;

namespace {

// Two paths are one key here exactly when common::compare_paths gives 0. The lookup index and the
// duplicate check below share this order, so they agree on which spellings name the same path.
struct ComponentOrder {
    bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const {
        return common::compare_paths(a.native(), b.native()) < 0;
    }
};

constexpr std::string_view kSymlinkMismatch =
    "Recovery snapshot symlink intent does not match its change plan";

}  // namespace

// Equal counts, no duplicates and a target found for each snapshot together give a one-to-one
// match: with three targets, three distinct hits leave no target without a snapshot. Snapshots are
// completed in place as the loop runs, so after a failure the earlier ones may already carry the
// plan's intent.
Result<void> bind_recovery_snapshots_to_plan(const SnapshotTargets& targets,
                                             std::vector<models::PathSnapshot>& snapshots) {
    if (snapshots.size() != targets.size())
        return fail("Recovery snapshot set does not match its change plan");
    std::map<std::filesystem::path, const models::SnapshotIntent*, ComponentOrder> index;
    // The index points into targets, which has to stay unchanged while the loop below reads
    // through it.
    for (const auto& [path, intent] : targets) index.emplace(path, &intent);
    std::set<std::filesystem::path, ComponentOrder> seen;
    for (auto& snapshot : snapshots) {
        if (!seen.insert(snapshot.original).second)
            return fail("Recovery snapshot set contains a duplicate path");
        auto found = index.find(snapshot.original);
        if (found == index.end()) return fail("Recovery snapshot path does not match its change plan");
        const models::SnapshotIntent& target = *found->second;
        if (target.intended_hash) QM_TRY(validate_hash(*target.intended_hash));
        // Only a hash that is present and different is refused here. A missing one passes, and the
        // branches below decide whether it may be filled in.
        if (snapshot.intended_hash && snapshot.intended_hash != target.intended_hash)
            return fail("Recovery snapshot intended hash does not match its change plan");
        // Counts how many of the three symlink fields the journal carries: 0 means none was
        // recorded, 3 a full intent, and 1 or 2 a partial one that a symlink target refuses.
        const int present = int(snapshot.intended_kind.has_value()) +
                            int(snapshot.intended_skill_id.has_value()) +
                            int(snapshot.intended_symlink_target.has_value());
        if (target.intended_kind != "symlink") {
            if (present != 0) return fail(std::string(kSymlinkMismatch));
            // At this point the snapshot's hash is either equal to the plan's or missing, so this
            // assignment can only fill a gap.
            snapshot.intended_hash = target.intended_hash;
        } else if (present == 3) {
            // The journal holds the link target as text, so the plan's path goes through the same
            // lossy conversion before the two are compared. A full symlink intent must also agree
            // on the hash, so one lacking a hash that the plan has is refused rather than
            // completed.
            std::optional<std::string> target_link;
            if (target.intended_symlink_target)
                target_link = common::to_lossy_utf8(target.intended_symlink_target->native());
            if (snapshot.intended_kind != target.intended_kind ||
                snapshot.intended_skill_id != target.intended_skill_id ||
                snapshot.intended_symlink_target != target_link ||
                snapshot.intended_hash != target.intended_hash)
                return fail(std::string(kSymlinkMismatch));
        } else if (present == 0) {
            snapshot.set_intent(target);
        } else {
            return fail("Recovery snapshot contains a partial symlink intent");
        }
    }
    return {};
}

// With none of the three symlink fields set there is nothing to check. Once one is set, all three
// must be there, and the target must be the content folder of that very skill: for id "a" that is
// "Skills/a/content" under the library root.
Result<void> validate_snapshot_symlink_intent(const std::filesystem::path& library_root,
                                              const models::PathSnapshot& snapshot) {
    if (!snapshot.intended_kind && !snapshot.intended_symlink_target && !snapshot.intended_skill_id)
        return {};
    if (snapshot.intended_kind != "symlink") return fail("Recovery snapshot intended write kind is invalid");
    if (!snapshot.intended_skill_id) return fail("Recovery snapshot is missing intended symlink skill id");
    // The id becomes a path component below, so it has to pass as an identifier before the
    // expected path is built from it.
    QM_TRY(service::validate_identifier(*snapshot.intended_skill_id));
    if (!snapshot.intended_symlink_target)
        return fail("Recovery snapshot is missing intended symlink target");
    const std::filesystem::path target = *snapshot.intended_symlink_target;
    if (!target.is_absolute()) return fail("Recovery snapshot intended symlink target must be absolute");
    const auto content = library_root / "Skills" / *snapshot.intended_skill_id / "content";
    if (!common::same_path(target.native(), content.native()))
        return fail("Recovery snapshot intended symlink target is not the managed skill content path");
    return recovery::validate_recovery_link_target(library_root, target);
}

}  // namespace quenmarrow::plans

namespace quenmarrow::service {

namespace {

// Stats the entry itself rather than what a link points to, so a caller can tell a symlink from
// the file or folder behind it.
Result<struct stat> lstat_of(const std::filesystem::path& path) {
    auto st = platform::sys::fstatat(AT_FDCWD, path.native(), AT_SYMLINK_NOFOLLOW);
    if (!st) return std::unexpected(CoreError::from_os(st.error()));
    return *st;
}

// Each kind allows its own data: "absent" has neither backup nor link target, "symlink" only a
// link target, "file" and "directory" only a backup. The position must be the snapshot's index in
// the journal, since the backup's name is derived from it.
Result<void> validate_snapshot(const std::filesystem::path& library_root,
                               const models::PathSnapshot& snapshot, std::size_t position,
                               const std::filesystem::path& paths) {
    if (snapshot.intended_hash) QM_TRY(plans::validate_hash(*snapshot.intended_hash));
    QM_TRY(plans::validate_snapshot_symlink_intent(library_root, snapshot));
    if (snapshot.kind == "absent") {
        if (snapshot.backup || snapshot.link_target) return fail("Absent recovery snapshot contains data");
        return {};
    }
    if (snapshot.kind == "symlink") {
        if (!snapshot.link_target || snapshot.backup) return fail("Recovery symlink snapshot is invalid");
        return recovery::validate_recovery_link_target(library_root, *snapshot.link_target);
    }
    if (snapshot.kind != "file" && snapshot.kind != "directory")
        return fail("Recovery snapshot has an invalid type");
    if (snapshot.link_target) return fail("Recovery snapshot contains invalid link data");
    if (!snapshot.backup) return fail("Recovery snapshot is missing backup data");
    // The third snapshot, position 2 of kind "file", must have its copy at "2-file" in the paths
    // folder. A journal that names another place is refused, even if a fitting file is there.
    const auto expected = paths / (std::to_string(position) + "-" + snapshot.kind);
    if (!common::same_path(snapshot.backup->c_str(), expected.native()))
        return fail("Recovery snapshot backup is outside its transaction");
    auto st = QM_TRY(lstat_of(*snapshot.backup));
    const bool fits = snapshot.kind == "directory" ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
    if (S_ISLNK(st.st_mode) || !fits) return fail("Recovery snapshot backup has an invalid type");
    return {};
}

}  // namespace

// The checks build on each other: the journal must name this plan and folder, the database backup
// must be usable, and only then are the targets worked out and the snapshots bound to them. The
// journal is changed on the way, as missing intents are filled in.
Result<void> QuenmarrowService::validate_recovery_snapshots(const std::filesystem::path& library_root,
                                                            const models::ChangePlan& plan,
                                                            const std::filesystem::path& transaction_folder,
                                                            models::RecoveryJournal& journal) {
    QM_TRY(validate_identifier(plan.id));
    if (journal.plan_id != plan.id ||
        !common::same_path(transaction_folder.native(),
                           plans::transaction_directory(library_root, plan.id).native()))
        return fail("Recovery journal does not match its change plan");
    QM_TRY(recovery::validate_recovery_container(library_root, transaction_folder));
    const auto backup = transaction_folder / "database.sqlite";
    auto backup_stat = platform::sys::fstatat(AT_FDCWD, backup.native(), AT_SYMLINK_NOFOLLOW);
    // Errors other than a missing file are returned as they are, so a permission problem is not
    // treated as a lost backup. A missing or non-regular backup goes to refuse_backup below.
    if (!backup_stat && backup_stat.error() != ENOENT)
        return std::unexpected(CoreError::from_os(backup_stat.error()));
    if (!backup_stat || !S_ISREG(backup_stat->st_mode)) {
        auto database = QM_TRY(database::LibraryDatabase::open(library_root));
        return std::unexpected(recovery::refuse_backup(database, backup));
    }
    auto before = QM_TRY(recovery::inspect_transaction_backup(library_root, transaction_folder));
    QM_TRY(plans::note_database_files(transaction_folder));
    auto targets = QM_TRY(affected_paths(library_root, before, plan.operations, plan.operations.size()));
    // Binding comes before the loop at the end, because validate_snapshot checks the intents that
    // are filled in here.
    QM_TRY(plans::bind_recovery_snapshots_to_plan(targets, journal.snapshots));

    const auto paths = transaction_folder / "paths";
    auto paths_stat = platform::sys::fstatat(AT_FDCWD, paths.native(), AT_SYMLINK_NOFOLLOW);
    if (!paths_stat && paths_stat.error() == ENOENT) {
        auto database = QM_TRY(database::LibraryDatabase::open(library_root));
        return std::unexpected(recovery::refuse_missing_snapshots(database, paths));
    }
    if (!paths_stat) return std::unexpected(CoreError::from_os(paths_stat.error()));
    if (!S_ISDIR(paths_stat->st_mode)) return fail("Recovery paths backup is not a directory");
    auto canonical = platform::sys::realpath(paths.native());
    if (!canonical) return std::unexpected(CoreError::from_os(canonical.error()));
    // Resolving the path replaces links in its components, so a paths folder reached through one
    // shows up here as a different path.
    if (!common::same_path(*canonical, paths.native())) return fail("Recovery paths backup is not canonical");

    std::set<std::filesystem::path> authorized;
    for (const auto& [path, intent] : targets) authorized.insert(path);
    const auto resolutions = plans::snapshot_resolutions(transaction_folder);
    for (std::size_t i = 0; i < journal.snapshots.size(); ++i) {
        const auto& snapshot = journal.snapshots[i];
        QM_TRY(recovery::validate_recovery_original(library_root, snapshot.original, authorized));
        auto resolved = resolutions.find(snapshot.original);
        // A restored or quarantined snapshot is settled, so its copy is no longer required, though
        // its original path has still been checked above. "unresolved" gets the full check.
        // Skipped entries keep their index: with snapshot 0 restored, snapshot 1 is still looked
        // for under a name starting with "1-".
        if (resolved != resolutions.end() &&
            (resolved->second == "restored" || resolved->second.starts_with("quarantined:")))
            continue;
        QM_TRY(validate_snapshot(library_root, snapshot, i, *canonical));
    }
    return {};
}

}  // namespace quenmarrow::service
