// Every artifact folder is created through the held "Quarantine" folder and
// checked by identity before its manifest is trusted. A failed move takes
// the empty artifact folder back; a failed copy leaves what it made.
#include "recovery/quarantine.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "common/utf8.h"
#include "common/uuid.h"
#include "fsops/durable.h"
#include "fsops/file_writes.h"
#include "fsops/identities.h"
#include "fsops/library_layout.h"
#include "fsops/remove_bound.h"
#include "plans/backup_copy.h"
#include "plans/generated_names.h"
#include "plans/journal_support.h"
#include "platform/sys/sys.h"
#include "recovery/refused_paths.h"
#include "service/path_guards.h"
#include "service/shared_operations.h"

namespace quenmarrow::recovery {

namespace sys = platform::sys;

namespace {

// Looks the name up in the held folder, so a different folder put at the same path does not affect
// the answer. A missing entry and a failed lookup both give an empty result, which is unequal to a
// recorded token.
std::optional<std::string> token_in(const fsops::HeldDir& folder, std::string_view name) {
    auto st = sys::fstatat(folder.fd(), name, AT_SYMLINK_NOFOLLOW);
    if (!st) return std::nullopt;
    return fsops::path_identity_token_of(fsops::identity_of(*st));
}

// Has an effect only when a test root is set; then the payload path must pass the guard before
// anything is written to it.
Result<void> guard_payload(const fsops::HeldDir& artifact) {
    if (auto root = QM_TRY(service::validated_test_root()))
        QM_TRY(service::guard_path_against(*root, artifact.path() / "payload"));
    return {};
}

// Manifest first, then the empty folder, each bound to its identity; what cannot go is refused.
void take_back(const fsops::HeldDir& artifact, const std::optional<std::string>& manifest_token) {
    const auto manifest_path = artifact.path() / "manifest.json";
    // Stays false when there is no token, when the token cannot be parsed and when the removal
    // fails. In each case the manifest may still be there, so it is refused and cannot pass as the
    // record of a real artifact.
    bool manifest_gone = false;
    if (manifest_token) {
        if (auto identity = plans::parse_identity_token(*manifest_token))
            manifest_gone = fsops::remove_file_at(artifact.fd(), "manifest.json",
                                                  {identity->first, identity->second}, manifest_path)
                                .has_value();
    }
    if (!manifest_gone) refuse_record(manifest_path);
    if (!fsops::remove_entry_bound(artifact.path(), artifact.identity())) refuse_record(artifact.path());
}

}  // namespace

// Compares identities, not content: a payload or manifest replaced by another file is noticed,
// while one edited in place is not, as content_hash is not checked here.
bool KeptCopy::still_kept() const {
    if (!folder.still_named()) return false;
    if (token_in(folder, "payload") != payload_token) return false;
    return token_in(folder, "manifest.json") == manifest_token;
}

// Creates the folder for one artifact and returns it held open, so that callers can work through
// the descriptor instead of looking up the path again. The guard runs first, so a path it refuses
// leaves no folder behind.
Result<fsops::HeldDir> quarantine_artifact_dir(const std::filesystem::path& library_root,
                                               const std::string& artifact_id) {
    const auto path = library_root / "Staging" / "Quarantine" / artifact_id;
    if (auto root = QM_TRY(service::validated_test_root())) QM_TRY(service::guard_path_against(*root, path));
    auto quarantine = QM_TRY(fsops::open_library_folder(library_root, {"Staging", "Quarantine"}, 0700));
    auto held = QM_TRY(fsops::HeldDir::create_at(quarantine.get(), artifact_id, path));
    // The mode is set through the descriptor, so it lands on the folder just created, and the
    // umask has no say in the result.
    if (auto changed = sys::fchmod(held.fd(), 0700); !changed)
        return std::unexpected(CoreError::from_os(changed.error()));
    sys::crash_point("quarantine.artifact_created");
    return held;
}

// Returns the identity of the file just written, which take_back needs to remove exactly this
// manifest and still_kept needs to recognize it.
Result<std::string> write_artifact_manifest(const fsops::HeldDir& artifact,
                                            const models::QuarantineManifest& manifest) {
    auto identity =
        QM_TRY(fsops::create_file_at(artifact.fd(), "manifest.json", json::write_pretty_text(manifest),
                                     artifact.path() / "manifest.json"));
    sys::crash_point("quarantine.manifest_written");
    return fsops::path_identity_token_of(identity);
}

// Leaves the source in place. The manifest is written only after the payload has been copied and
// checked, so a manifest made here describes a finished copy.
Result<KeptCopy> copy_into_quarantine(const std::filesystem::path& library_root,
                                      const std::filesystem::path& source, const std::string& original_path,
                                      std::string_view reason) {
    const std::string artifact_id = common::new_uuid_v4();
    auto artifact = QM_TRY(quarantine_artifact_dir(library_root, artifact_id));
    QM_TRY(guard_payload(artifact));
    const auto payload = artifact.path() / "payload";
    // The type is read without following links, so a link to a directory takes the single-entry
    // branch and the tree behind it is not copied.
    auto st = sys::fstatat(AT_FDCWD, source.native(), AT_SYMLINK_NOFOLLOW);
    if (!st) return std::unexpected(CoreError::from_os(st.error()));
    std::string payload_token = S_ISDIR(st->st_mode)
                                    ? QM_TRY(artifact.copy_tree_as_recorded("payload", source))
                                    : QM_TRY(artifact.copy_file_as("payload", source));
    sys::crash_point("quarantine.copied");
    // The fingerprint is taken by path, so it could belong to something swapped in meanwhile. The
    // identity test that follows confirms that folder and payload are still the ones made here
    // before the hash goes into the manifest.
    auto content_hash = plans::fingerprint_of(payload);
    if (!artifact.still_named() || token_in(artifact, "payload") != payload_token)
        return fail(std::string(plans::kReplacedFolderMessage) + "\n" + payload.native());
    models::QuarantineManifest manifest{.artifact_id = artifact_id,
                                        .original_path = original_path,
                                        .reason = std::string(reason),
                                        .created_at = service::now(),
                                        .content_hash = content_hash};
    auto manifest_token = QM_TRY(write_artifact_manifest(artifact, manifest));
    // The content is synced before the parent directory that names it, and the copy is handed out
    // only after both have succeeded.
    QM_TRY(fsops::sync_tree(artifact.path()));
    QM_TRY(fsops::sync_parent(artifact.path()));
    return KeptCopy{.artifact_id = artifact_id,
                    .folder = std::move(artifact),
                    .content_hash = content_hash,
                    .payload_token = payload_token,
                    .manifest_token = manifest_token};
}

Result<std::string> retain_in_quarantine(const QuarantineRequest& request) {
    return retain_in_quarantine_as(request, common::new_uuid_v4());
}

// Moves the source instead of copying it. The manifest comes first, so a stop before the move
// leaves the source where it was, and a moved payload has its manifest beside it telling where it
// came from. The hash is taken from the source for the same reason: at that point there is no
// payload yet.
Result<std::string> retain_in_quarantine_as(const QuarantineRequest& request,
                                            const std::string& artifact_id) {
    auto artifact = QM_TRY(quarantine_artifact_dir(request.library_root, artifact_id));
    QM_TRY(guard_payload(artifact));
    models::QuarantineManifest manifest{.artifact_id = artifact_id,
                                        .plan_id = request.plan_id,
                                        .operation_id = request.operation_id,
                                        .skill_id = request.skill_id,
                                        .agent_id = request.agent_id,
                                        .original_path = request.original_path,
                                        .reason = request.reason,
                                        .created_at = service::now(),
                                        .content_hash = plans::fingerprint_of(request.source)};
    if (request.pinned_identity)
        manifest.entry_identity =
            models::QuarantineEntryIdentity{request.pinned_identity->dev, request.pinned_identity->ino};
    auto manifest_token = QM_TRY(write_artifact_manifest(artifact, manifest));
    // Starts out as the refusal. Without a pinned identity no move is tried, and this error is
    // returned once the folder has been taken back.
    Result<void> moved = fail(std::string(kRefusingUnpinned));
    if (request.pinned_identity) {
        moved = artifact.rename_into(request.source, "payload", *request.pinned_identity);
        if (moved) {
            sys::crash_point("quarantine.moved_in");
            // A sync error returns directly, without take_back, because the folder now holds the
            // only copy of the entry.
            QM_TRY(fsops::sync_rename(request.source, artifact.path() / "payload"));
            return artifact_id;
        }
    }
    take_back(artifact, manifest_token);
    return std::unexpected(std::move(moved).error());
}

// Returns the artifact id, or an empty value when the snapshot has no backup or lstat finds none
// at its path.
Result<std::optional<std::string>> quarantine_snapshot_backup_conflict(
    const std::filesystem::path& library_root, const models::PathSnapshot& snapshot) {
    if (!snapshot.backup) return std::optional<std::string>();
    const std::filesystem::path backup = *snapshot.backup;
    if (!sys::fstatat(AT_FDCWD, backup.native(), AT_SYMLINK_NOFOLLOW)) return std::optional<std::string>();
    // The identity read here is pinned for the move, so an entry that takes the backup's place
    // afterwards is not meant to be moved in its stead. A backup that was seen a moment ago and is
    // now gone is an error, not an empty result.
    auto guard = QM_TRY(fsops::path_identity_guard(backup));
    if (!guard) return fail("Recovery snapshot backup disappeared");
    return std::optional<std::string>(QM_TRY(retain_in_quarantine({.library_root = library_root,
                                                                   .source = backup,
                                                                   .original_path = snapshot.original,
                                                                   .reason = "rollback_conflict",
                                                                   .pinned_identity = guard->identity})));
}

// The live library database is opened to make the working copy and to load the backup into it. The
// caller gets the handle that the load returns, and the copy is handed over to that step.
Result<database::LibraryDatabase> inspect_transaction_backup(
    const std::filesystem::path& library_root, const std::filesystem::path& transaction_folder) {
    auto database = QM_TRY(database::LibraryDatabase::open(library_root));
    auto copy = QM_TRY(plans::BackupCopy::make(database, transaction_folder));
    return plans::BackupCopy::load(std::move(copy), database, transaction_folder / "database.sqlite");
}

}  // namespace quenmarrow::recovery
