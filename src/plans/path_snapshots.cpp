// Copies are made through the held "paths" folder, fingerprinted from the
// bytes they wrote and recorded entry by entry, so a rollback can prove a copy
// is still what was written before it trusts it.
#include "plans/path_snapshots.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <optional>

#include "common/utf8.h"
#include "common/worker_threads.h"
#include "fsops/hashing.h"
#include "fsops/recorded_hash.h"
#include "fsops/tree_copy.h"
#include "plans/generated_names.h"
#include "plans/journal_support.h"
#include "plans/path_precondition.h"
#include "plans/record_folder.h"
#include "platform/sys/sys.h"
#include "service/path_guards.h"

namespace quenmarrow::plans {

namespace sys = platform::sys;

namespace {

// Each copy holds at most about a hundred descriptors at once, so four stay far
// below the default limit of 1,024.
constexpr std::size_t kSnapshotsSideBySide = 4;

// An empty relative path stands for the copy's own root. Appending it with the path operator would
// add a trailing separator, so "/t/paths/0-directory" would be recorded as
// "/t/paths/0-directory/"; returning the base unchanged keeps the root's recorded path equal to
// the copy's path.
std::filesystem::path joined(const std::filesystem::path& base, const std::string& relative) {
    return relative.empty() ? base : base / relative;
}

// Identities are stored as text tokens here. snapshot_backup_verified parses them back before it
// hashes the copy, so both sides have to agree on the token form.
std::vector<models::BackupEntry> backup_entries_of(const std::vector<fsops::CreatedEntry>& entries) {
    std::vector<models::BackupEntry> out;
    for (const auto& entry : entries)
        out.push_back({entry.relative_path, fsops::path_identity_token_of(entry.identity), entry.is_dir});
    return out;
}

// Describes one target and, for a folder or regular file, copies it into the held folder. The
// index n is the target's position in the whole list, so workers running at once never choose the
// same name: a folder at position 3 becomes "3-directory". Absent paths and links make no copy,
// which leaves gaps in the numbering. Whatever was made goes into created even when a later step
// fails.
Result<models::PathSnapshot> snapshot_one(const fsops::HeldDir& held,
                                          const std::filesystem::path& snapshot_root,
                                          const SnapshotTarget& target, std::size_t n,
                                          std::vector<CreatedPath>& created) {
    const auto& [path, intent] = target;
    QM_TRY(service::enforce_persisted_placement_path(path));
    // A malformed intended hash is refused before anything is read or copied, so it cannot end up
    // in a stored snapshot.
    if (intent.intended_hash) QM_TRY(validate_hash(*intent.intended_hash));
    models::PathSnapshot snapshot;
    snapshot.original = common::to_lossy_utf8(path.native());
    snapshot.set_intent(intent);
    // The entry itself is examined, not what a link points to. Following links would make the
    // symlink branch below unreachable and would report a dangling link as absent.
    auto st = sys::fstatat(AT_FDCWD, path.native(), AT_SYMLINK_NOFOLLOW);
    if (!st) {
        // Only a missing entry counts as absent. Another error, such as a denied read, fails the
        // snapshot, because recording "absent" would claim that nothing was there when something
        // may have been.
        if (st.error() != ENOENT) return std::unexpected(CoreError::from_os(st.error()));
        snapshot.kind = "absent";
        return snapshot;
    }
    if (S_ISDIR(st->st_mode)) {
        const std::string name = std::to_string(n) + "-directory";
        const auto copy = snapshot_root / name;
        QM_TRY(service::enforce_persisted_placement_path(path));
        QM_TRY(service::enforce_test_path(copy));
        std::vector<fsops::CreatedEntry> entries;
        std::vector<fsops::ManifestFile> files;
        auto copied = fsops::copy_tree_as_hashed(held, name, path, entries, files);
        // The entries are reported before the result of the copy is tested. A copy that stops
        // halfway has already listed what it made, and the caller needs that list to know what
        // lies in the folder.
        for (const auto& entry : entries)
            created.push_back({joined(copy, entry.relative_path),
                               fsops::path_identity_token_of(entry.identity), entry.is_dir});
        if (!copied) return std::unexpected(std::move(copied).error());
        sys::crash_point("snapshots.directory_copied");
        snapshot.kind = "directory";
        snapshot.backup = common::to_lossy_utf8(copy.native());
        // From the bytes the copy wrote into files it made: a rollback checks the copy against it.
        snapshot.backup_fingerprint = fsops::recorded_tree_fingerprint(files);
        // The same entries are kept in the snapshot with relative paths, while created above holds
        // absolute ones. A check can then rebuild the tree's expected members from the snapshot
        // alone.
        snapshot.backup_entries = backup_entries_of(entries);
        return snapshot;
    }
    if (S_ISREG(st->st_mode)) {
        const std::string name = std::to_string(n) + "-file";
        const auto copy = snapshot_root / name;
        QM_TRY(service::enforce_persisted_placement_path(path));
        QM_TRY(service::enforce_test_path(copy));
        auto identity = QM_TRY(held.copy_file_as_recording(name, path));
        const std::string token = fsops::path_identity_token_of(identity);
        // The file is recorded before it is hashed, so a failing hash below still leaves the new
        // file known to the caller.
        created.push_back({copy, token, false});
        sys::crash_point("snapshots.file_copied");
        snapshot.kind = "file";
        snapshot.backup = common::to_lossy_utf8(copy.native());
        // The hash is tied to the identity returned by the copy, so it is asked for the file that
        // was just made and not merely for whatever carries that name.
        snapshot.backup_fingerprint = QM_TRY(fsops::hash_recorded_file(copy, identity));
        // A file copy is a tree of one entry: the empty relative path means the copy itself.
        // snapshot_backup_verified refuses a file snapshot with a different number of entries or
        // with a folder as its entry.
        snapshot.backup_entries = {{"", token, false}};
        return snapshot;
    }
    if (S_ISLNK(st->st_mode)) {
        // A link needs no copy, since its target text is enough to describe it. That leaves backup
        // and backup_fingerprint unset for this kind.
        auto link = sys::readlinkat(AT_FDCWD, path.native());
        if (!link) return std::unexpected(CoreError::from_os(link.error()));
        snapshot.kind = "symlink";
        snapshot.link_target = common::to_lossy_utf8(*link);
        return snapshot;
    }
    // Reached by the remaining kinds, such as sockets, pipes and devices, whose contents cannot be
    // copied like a file's.
    return fail("Cannot safely snapshot " + path.native());
}

}  // namespace

// Opens the folder that takes the copies, creating it on first use. The folder is added to created
// only when this call made it, so an existing one is never reported as new.
Result<fsops::HeldDir> held_snapshot_root(const std::filesystem::path& snapshot_root,
                                          std::vector<CreatedPath>& created) {
    // "/t/paths/" ends in a separator and so has no last name; it is refused here. A bare "paths"
    // passes this line but has no parent and is refused by the next one.
    if (snapshot_root.filename().empty()) return fail("Recovery snapshots have no folder");
    if (!snapshot_root.has_parent_path() || snapshot_root.parent_path() == snapshot_root)
        return fail("Recovery snapshots are outside a transaction");
    auto parent = QM_TRY(verified_record_folder(snapshot_root.parent_path()));
    if (!parent) return fail("Recovery snapshots are outside library staging");
    const std::string name = snapshot_root.filename().native();
    // The name is looked up through the open parent descriptor, and the creation below gets the
    // same descriptor. Both therefore act on the folder that was verified, even if its path is
    // renamed in between.
    if (!sys::fstatat(parent->get(), name, AT_SYMLINK_NOFOLLOW)) {
        auto held = QM_TRY(fsops::HeldDir::create_at(parent->get(), name, snapshot_root));
        created.push_back({snapshot_root, fsops::path_identity_token_of(held.identity()), true});
        sys::crash_point("snapshots.root_created");
        return held;
    }
    auto existing = QM_TRY(verified_record_folder(snapshot_root));
    if (!existing) return fail("Recovery snapshots are outside a transaction");
    return fsops::HeldDir::from_verified(std::move(*existing), snapshot_root);
}

// Works in three steps: hold the root folder, let workers fill one slot per target, then gather
// the slots in order. On failure the snapshots are dropped, but created still lists the root, if
// new, and the entries of each target that was started.
Result<std::vector<models::PathSnapshot>> snapshot_paths_recording(const SnapshotTargets& targets,
                                                                   const std::filesystem::path& snapshot_root,
                                                                   std::vector<CreatedPath>& created) {
    if (auto test_root = QM_TRY(service::validated_test_root()))
        QM_TRY(service::guard_path_against(*test_root, snapshot_root));
    auto held = QM_TRY(held_snapshot_root(snapshot_root, created));
    // Each copy waits on the disk for its own flushes; a few side by side keep it
    // busy. Results and entries are gathered in target order; after a failure no
    // further target is started, and the first failure in target order is returned.
    std::vector<std::optional<Result<models::PathSnapshot>>> results(targets.size());
    // Both vectors get their full size before a worker starts and are not resized afterwards. Each
    // worker writes only to the slots of the index it claimed, so no lock is needed.
    std::vector<std::vector<CreatedPath>> made(targets.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    // A target is claimed only while nothing has failed and is then always taken,
    // so every target before the first failing one has its result.
    auto take = [&]() noexcept {
        while (!failed.load()) {
            // The atomic increment hands each index to one worker, in rising order. With five
            // targets, if target 2 fails while target 3 is still running, slots 0 to 3 get results
            // and slot 4 may stay empty. The counter may run past the end, hence the bounds check.
            const std::size_t n = next++;
            if (n >= targets.size()) return;
            // The lambda is noexcept, so an exception leaving it would end the process. It is
            // turned into an ordinary failure for this target instead.
            try {
                results[n].emplace(snapshot_one(held, snapshot_root, targets[n], n, made[n]));
            } catch (const std::exception& error) {
                results[n].emplace(fail(error.what()));
            } catch (...) {
                results[n].emplace(fail("Cannot safely snapshot " + targets[n].first.native()));
            }
            if (!*results[n]) failed.store(true);
        }
    };
    {
        // The gathering after this block reads results and made without a lock, so it relies on
        // the helpers having finished when the group goes out of scope. Moving the gathering into
        // the block would break that.
        common::WorkerGroup helpers;
        // Counting starts at 1 because the calling thread takes targets too. Six targets give
        // three helpers plus the caller, and one target or none gives no helper. If a helper
        // cannot be started, the others and the caller still do the work.
        for (std::size_t i = 1; i < std::min(kSnapshotsSideBySide, targets.size()); ++i)
            if (!helpers.start(take)) break;
        take();
    }
    std::vector<models::PathSnapshot> snapshots;
    std::optional<CoreError> failure;
    for (std::size_t n = 0; n < targets.size(); ++n) {
        // This comes before the skip below, so entries made by targets after the first failure are
        // reported as well.
        for (auto& entry : made[n]) created.push_back(std::move(entry));
        // An empty slot belongs to a target that was never claimed because an earlier claim had
        // already failed.
        if (failure || !results[n]) continue;
        if (*results[n])
            snapshots.push_back(std::move(**results[n]));
        else
            failure = std::move(*results[n]).error();
    }
    if (failure) return std::unexpected(std::move(*failure));
    return snapshots;
}

// Expresses a snapshot as the state its path was in when it was taken. A stored fingerprint is
// used without touching the disk; otherwise the copy is read and hashed, which can fail.
Result<models::PathPrecondition> snapshot_as_precondition(const models::PathSnapshot& snapshot) {
    if (snapshot.backup_fingerprint && (snapshot.kind == "file" || snapshot.kind == "directory"))
        return models::PathPrecondition{snapshot.kind, snapshot.backup_fingerprint};
    if (snapshot.kind == "file") {
        if (!snapshot.backup) return fail("Recovery snapshot is missing file data");
        return models::PathPrecondition{"file", QM_TRY(file_sha256(*snapshot.backup))};
    }
    if (snapshot.kind == "absent") return models::PathPrecondition{"absent", std::nullopt};
    // For a link, the target text takes the place of a content hash as the fingerprint.
    if (snapshot.kind == "symlink") return models::PathPrecondition{"symlink", snapshot.link_target};
    if (snapshot.kind == "directory") {
        if (!snapshot.backup) return fail("Recovery snapshot is missing directory data");
        auto manifest = QM_TRY(fsops::hash_directory(*snapshot.backup));
        return models::PathPrecondition{"directory", manifest.content_hash};
    }
    return fail("Recovery snapshot has an invalid type");
}

// Hashes the copy again by its recorded entries and compares the result with the stored
// fingerprint. There is no error result, so a copy that cannot be read gives false just like one
// that differs.
bool snapshot_backup_verified(const models::PathSnapshot& snapshot) {
    // Without a fingerprint there is nothing to compare, as with absent paths and links. True
    // therefore means that nothing contradicts the snapshot, not that a copy was read.
    if (!snapshot.backup_fingerprint) return true;
    if (!snapshot.backup) return false;
    std::vector<fsops::CreatedEntry> entries;
    for (const auto& entry : snapshot.backup_entries) {
        auto identity = parse_identity_token(entry.identity);
        // An entry whose token cannot be parsed has no identity to check against, so the whole
        // copy counts as not verified.
        if (!identity) return false;
        entries.push_back({entry.relative_path, {identity->first, identity->second}, entry.is_dir});
    }
    if (snapshot.kind == "directory") {
        auto hash = fsops::hash_recorded_tree(*snapshot.backup, entries);
        return hash && *hash == *snapshot.backup_fingerprint;
    }
    if (snapshot.kind == "file") {
        if (entries.size() != 1 || entries.front().is_dir) return false;
        auto hash = fsops::hash_recorded_file(*snapshot.backup, entries.front().identity);
        return hash && *hash == *snapshot.backup_fingerprint;
    }
    // A fingerprint on a kind that has no copy does not match anything snapshot_one writes, so it
    // is refused.
    return false;
}

}  // namespace quenmarrow::plans
