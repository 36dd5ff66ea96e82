// Every move that puts something at a path is journaled before it happens
// (`restore` true), so a stop leaves a record naming the side entry; a rerun
// skips paths already resolved and never undoes the restore's own swaps.
#include "plans/snapshot_restore.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

#include "common/path_compare.h"
#include "common/utf8.h"
#include "common/uuid.h"
#include "database/library_database.h"
#include "fsops/durable.h"
#include "fsops/file_copy.h"
#include "fsops/file_writes.h"
#include "fsops/hashing.h"
#include "fsops/held_dir.h"
#include "fsops/identities.h"
#include "fsops/identity_renames.h"
#include "json/json.h"
#include "plans/generated_names.h"
#include "plans/journal_checks.h"
#include "plans/journal_owner.h"
#include "plans/journal_support.h"
#include "plans/path_precondition.h"
#include "plans/path_snapshots.h"
#include "plans/swap_journal.h"
#include "platform/sys/sys.h"
#include "recovery/discard_or_preserve.h"
#include "recovery/path_validation.h"
#include "recovery/quarantine.h"
#include "recovery/retain_journaled_original.h"
#include "service/path_guards.h"
#include "service/shared_operations.h"

namespace quenmarrow::plans {

namespace sys = platform::sys;

namespace {

// A dangling link counts as existing because the link itself is examined. A failed lookup for
// whatever reason counts as not existing.
bool exists_nofollow(const std::filesystem::path& path) {
    return sys::fstatat(AT_FDCWD, path.native(), AT_SYMLINK_NOFOLLOW).has_value();
}

// A missing entry and an unreadable one both give no token. Callers therefore test that the
// recorded identity is present before comparing, since two empty optionals would compare equal.
std::optional<std::string> token_of(const std::filesystem::path& path) {
    auto token = fsops::identity_token(path);
    if (!token || !*token) return std::nullopt;
    return **token;
}

bool same(const std::filesystem::path& a, const std::filesystem::path& b) {
    return common::same_path(a.native(), b.native());
}

// Text that does not parse, or one value that is not a string, yields an empty map instead of a
// partial one. The effect is that paths are examined again, not skipped on a half-read record.
SnapshotResolutions parse_resolutions(const std::optional<std::string>& text) {
    SnapshotResolutions map;
    if (!text) return map;
    auto value = json::parse_value(*text);
    if (!value || !value->is_object()) return map;
    for (const auto& [key, each] : value->items()) {
        if (!each.is_string()) return {};
        map.emplace(key, each.get<std::string>());
    }
    return map;
}

// Rereads the stored row, changes one path's entry and writes the row back, so its other fields
// and the results for other paths survive. A failure is just printed, because the work on the path
// has already happened; a rerun without the entry examines that path again.
void record_resolution(const std::filesystem::path& transaction_folder, const std::string& path,
                       const std::string& resolution) {
    auto owner = journal_owner(transaction_folder);
    if (!owner) return;
    auto recorded = [&]() -> Result<void> {
        auto database = QM_TRY(database::LibraryDatabase::open(owner->library_root));
        auto anchors = QM_TRY(database.transaction_anchors(owner->owner));
        database::TransactionAnchors row =
            anchors ? *anchors : database::TransactionAnchors{.plan_id = owner->owner};
        auto map = parse_resolutions(row.snapshot_resolutions);
        map[path] = resolution;
        json::Value object = json::Value::object();
        for (const auto& [key, value] : map) object[key] = value;
        row.snapshot_resolutions = json::write_record_compact(object);
        QM_TRY(database.put_transaction_anchors(row));
        sys::crash_point("restore.resolution_recorded");
        return {};
    }();
    if (!recorded)
        std::fprintf(stderr, "Quenmarrow could not record what a rollback did with a path: %s\n",
                     recorded.error().message().c_str());
}

// The value done means the step has dealt with the path, possibly by marking the outcome
// incomplete. The value quarantine tells compare_and_restore to quarantine the snapshot's backup.
enum class Step { done, quarantine };

// Carries one run over the snapshots and gathers its result in outcome. clear_side_entries runs
// once, then restore_path runs per snapshot that is not yet resolved. The members are references,
// so the root, the held paths and the folder must outlive the object.
class Restorer {
public:
    Restorer(const std::filesystem::path& root, const std::vector<std::filesystem::path>& held,
             const std::filesystem::path& folder)
        : root_(root), held_(held), folder_(folder) {}

    RestoreOutcome outcome;

    void clear_side_entries(const std::vector<models::SwapRecord>& swaps) {
        for (const auto& record : swaps) {
            // A set-aside entry is discarded when its identity on disk equals the journaled one.
            // With no recorded identity, or with a different entry under that name, it stays in
            // place and is reported as changed.
            if (record.set_aside && exists_nofollow(*record.set_aside)) {
                if (record.set_aside_identity && token_of(*record.set_aside) == record.set_aside_identity)
                    discard(*record.set_aside, record.set_aside_identity, record.set_aside_hash,
                            record.destination, record.set_aside_reason.value_or("edited_after_write"));
                else
                    outcome.changed.emplace_back(*record.set_aside);
            }
            // Where the built path is the destination itself, it is the live content and not a
            // leftover, so it is skipped here and left to restore_path.
            if (record.built && !same(*record.built, record.destination) && exists_nofollow(*record.built)) {
                if (record.built_identity && token_of(*record.built) == record.built_identity)
                    discard(*record.built, record.built_identity, record.built_hash, record.destination,
                            "interrupted_build");
                else
                    outcome.changed.emplace_back(*record.built);
            }
        }
    }

    // Works in a fixed order: originals that were moved aside go back first, replaced copies are
    // kept next, and the live path is then compared with its snapshot. An original moved back may
    // already match, which leaves nothing to restore. The result is recorded last, for
    // restore_snapshots to read on a rerun.
    Result<void> restore_path(const models::PathSnapshot& snapshot,
                              const std::vector<models::SwapRecord>& swaps) {
        const std::filesystem::path path = snapshot.original;
        const std::size_t quarantined_before = outcome.quarantined.size();
        const bool incomplete_before = outcome.incomplete;
        // The flag is cleared so that it speaks for this path alone, and the earlier value is
        // merged back at the end. If path one was incomplete and path two succeeds, path two is
        // recorded as "restored" while the run as a whole stays incomplete.
        outcome.incomplete = false;
        QM_TRY(service::enforce_persisted_placement_path(path));
        std::optional<std::string> observed;
        // The identity is taken before anything moves. It classifies the swaps and later pins the
        // rename in undo_write, so it stays empty when the path has no entry or cannot be read.
        if (auto guard = fsops::path_identity_guard(path); guard && *guard)
            observed = fsops::path_identity_token_of((*guard)->identity);

        std::vector<std::pair<const models::SwapRecord*, SwapClass>> selected;
        // Swaps at the snapshot's path and below it are selected: a snapshot of /s/a takes in
        // swaps at /s/a and /s/a/b. They are classified before undo_asides changes the disk.
        for (const auto& record : swaps)
            if (common::path_starts_with(record.destination, path.native()))
                selected.emplace_back(&record, classify_swap(record, SwapObservation{path, observed}));
        undo_asides(selected);
        keep_replaced(snapshot, path, selected);
        QM_TRY(compare_and_restore(snapshot, path, observed, selected));
        // Staged originals are spare copies just while the path matches its snapshot, so they are
        // kept if this path was quarantined, left incomplete or still differs.
        if (outcome.quarantined.size() == quarantined_before && !outcome.incomplete) {
            auto expected = snapshot_as_precondition(snapshot);
            auto live = path_precondition(path);
            if (expected && live && *expected == *live) discard_staged_originals(snapshot, path, selected);
        }

        const std::string text = snapshot.original;
        // Quarantine takes precedence over "unresolved". An artifact q1 is stored as
        // "quarantined:q1", and a missing one as "quarantined:", which a rerun also skips. A path
        // that differs without either result, such as a held one, gets no entry and is examined
        // again.
        if (outcome.quarantined.size() > quarantined_before) {
            record_resolution(folder_, text,
                              "quarantined:" + outcome.quarantined.back().artifact.value_or(""));
        } else if (outcome.incomplete) {
            record_resolution(folder_, text, "unresolved");
        } else {
            auto expected = snapshot_as_precondition(snapshot);
            auto live = path_precondition(path);
            if (expected && live && *expected == *live) record_resolution(folder_, text, "restored");
        }
        outcome.incomplete = outcome.incomplete || incomplete_before;
        return {};
    }

private:
    const std::filesystem::path& root_;
    const std::vector<std::filesystem::path>& held_;
    const std::filesystem::path& folder_;

    // A failure that names a replaced entry is a changed path; any other leaves the run incomplete.
    bool discard(const std::filesystem::path& entry, const std::optional<std::string>& identity,
                 const std::optional<std::string>& hash, const std::filesystem::path& destination,
                 std::string_view reason) {
        auto result =
            recovery::discard_or_preserve(root_, entry, identity, hash, destination, reason, folder_);
        if (result) return true;
        if (is_entry_changed(result.error().message()))
            outcome.changed.push_back(changed_entry_path(result.error().message(), entry));
        else
            outcome.incomplete = true;
        return false;
    }

    // Two classes are handled. With the destination occupied, the original goes to the retain
    // routine under "displaced_original"; with it empty, the original is renamed back. Swaps
    // without a backup have nothing to return.
    void undo_asides(const std::vector<std::pair<const models::SwapRecord*, SwapClass>>& selected) {
        for (const auto& [record, outcome_class] : selected) {
            if (!record->backup) continue;
            const std::filesystem::path backup = *record->backup;
            if (outcome_class == SwapClass::original_aside_occupied) {
                if (recovery::retain_journaled_original(root_, backup, record->destination,
                                                        "displaced_original", std::nullopt, record->original,
                                                        folder_))
                    outcome.changed.push_back(backup);
            } else if (outcome_class == SwapClass::original_aside_empty) {
                auto guard = fsops::path_identity_guard(backup);
                if (!guard || !*guard) continue;
                // An entry whose identity differs from the recorded original is not moved to the
                // destination but reported as changed. The rename below is tied to the identity
                // just read, so a later exchange of the entry makes it fail as well.
                if (record->original &&
                    fsops::path_identity_token_of((*guard)->identity) != *record->original) {
                    outcome.changed.push_back(backup);
                    continue;
                }
                if (!fsops::rename_if_same_identity(backup, record->destination, (*guard)->identity)) {
                    outcome.changed.push_back(backup);
                    continue;
                }
                sys::crash_point("restore.original_moved_back");
                (void)fsops::sync_rename(backup, record->destination);
            }
        }
    }

    // Hands the old copies that swaps replaced to the retain routine. Backups under "Staging" are
    // left out here, because discard_staged_originals compares those with the snapshot once the
    // path is back.
    void keep_replaced(const models::PathSnapshot& snapshot, const std::filesystem::path& path,
                       const std::vector<std::pair<const models::SwapRecord*, SwapClass>>& selected) {
        const auto staging = root_ / "Staging";
        for (const auto& [record, outcome_class] : selected) {
            // A committed swap qualifies even if its class is not ours_in_place, so its old copy
            // is still dealt with when the destination has since changed.
            const bool applies =
                outcome_class == SwapClass::ours_in_place || record->state == fsops::SwapState::committed;
            if (!applies || !record->backup || common::path_starts_with(*record->backup, staging.native()))
                continue;
            const std::filesystem::path backup = *record->backup;
            auto token = token_of(backup);
            if (!token) continue;
            if (record->original && *token != *record->original) {
                outcome.changed.push_back(backup);
                continue;
            }
            // The snapshot's fingerprint describes the whole snapshotted path, so it is passed on
            // just for a swap at that path. For a snapshot of /s/a and a swap at /s/a/b it would
            // describe the wrong folder, and no hash is given.
            std::optional<std::string> expected_hash;
            if (same(record->destination, path))
                if (auto expected = snapshot_as_precondition(snapshot)) expected_hash = expected->fingerprint;
            if (recovery::retain_journaled_original(root_, backup, record->destination, "replaced_backup",
                                                    expected_hash, record->original.value_or(*token),
                                                    folder_))
                outcome.changed.push_back(backup);
        }
    }

    // Once P is its snapshot again, an original that a swap below P moved into "Staging" is a second
    // copy of what the snapshot gave back; it goes when it still holds exactly that.
    void discard_staged_originals(
        const models::PathSnapshot& snapshot, const std::filesystem::path& path,
        const std::vector<std::pair<const models::SwapRecord*, SwapClass>>& selected) {
        if (!snapshot.backup) return;
        const auto staging = root_ / "Staging";
        for (const auto& [record, outcome_class] : selected) {
            if (!record->backup || !record->original || same(record->destination, path)) continue;
            const std::filesystem::path backup = *record->backup;
            if (!common::path_starts_with(backup.native(), staging.native())) continue;
            if (!exists_nofollow(backup) || token_of(backup) != record->original) continue;
            // The matching part of the saved copy supplies the expected hash. With the path /s/a
            // and a swap at /s/a/b, the relative path is b, and the staged original is checked
            // against b inside the snapshot's backup. If that part cannot be hashed, the original
            // stays.
            const auto relative = std::filesystem::path(record->destination).lexically_relative(path);
            auto saved = fsops::hash_directory(std::filesystem::path(*snapshot.backup) / relative);
            if (!saved) continue;
            (void)discard(backup, record->original, saved->content_hash, record->destination,
                          "edited_after_write");
        }
    }

    // The entry added here is how restore_path learns of the quarantine, by comparing the list's
    // length before and after. An error adds nothing and ends the run through restore_snapshots.
    Result<void> quarantine(const models::PathSnapshot& snapshot) {
        auto artifact = QM_TRY(recovery::quarantine_snapshot_backup_conflict(root_, snapshot));
        outcome.quarantined.push_back({snapshot.original, artifact});
        return {};
    }

    // Decides what happens to a live path that is not known to be the plan's write. A held path is
    // left alone and listed, while the saved copy of another path is quarantined.
    Result<void> held_rule(const models::PathSnapshot& snapshot, const std::filesystem::path& path) {
        for (const auto& held : held_)
            if (same(held, path)) {
                outcome.left_untouched.push_back(path);
                return {};
            }
        return quarantine(snapshot);
    }

    // Picks the way back by ruling out cases in order: unreadable, already equal, saved copy
    // changed, absent, the plan's own write, a link, and finally foreign content. The order
    // matters because the later cases move live content and rely on the earlier checks.
    Result<void> compare_and_restore(
        const models::PathSnapshot& snapshot, const std::filesystem::path& path,
        const std::optional<std::string>& observed,
        const std::vector<std::pair<const models::SwapRecord*, SwapClass>>& selected) {
        bool ours = false;
        for (const auto& [record, outcome_class] : selected)
            ours = ours || outcome_class == SwapClass::ours_in_place;
        auto live = path_precondition(path);
        if (!live) return ours ? quarantine(snapshot) : held_rule(snapshot, path);
        auto expected = snapshot_as_precondition(snapshot);
        if (!expected) return quarantine(snapshot);
        // Equality is tested before the saved copy is verified, so a path that needs nothing
        // succeeds even if its backup has since changed.
        if (*live == *expected) return {};
        // This check comes before the undo steps, which move live content away first. A changed
        // backup thus leaves the live path as it is and marks the run incomplete.
        if (!snapshot_backup_verified(snapshot)) {
            outcome.changed_snapshots.push_back(snapshot.original);
            outcome.incomplete = true;
            return {};
        }
        if (live->kind == "absent") {
            if (!restore_snapshot_journaled(root_, snapshot, folder_)) outcome.incomplete = true;
            return {};
        }
        if (ours) {
            const models::SwapRecord* write = nullptr;
            bool write_below = false;
            // A swap at this very path counts as the write if it recorded no replacement identity
            // or recorded the one observed. If it recorded X and Y is now there, write stays null.
            // If several fit, the last one is used.
            for (const auto& [record, outcome_class] : selected) {
                if (outcome_class != SwapClass::ours_in_place) continue;
                if (!same(record->destination, path))
                    write_below = true;
                else if (!record->replacement || record->replacement == observed)
                    write = record;
            }
            // A library copy is swapped inside its skill's folder, which is what was snapshotted: the
            // folder holds the plan's write, and the discard keeps it if it holds anything else.
            if (!write && write_below && observed) {
                if (undo_write(snapshot, path, *observed) == Step::quarantine) return quarantine(snapshot);
                return {};
            }
            // Without a fitting write or an observed identity, there is nothing to tie the rename
            // to, so the live content stays and the saved copy is quarantined.
            if (!write || !observed) return quarantine(snapshot);
            if (undo_write(snapshot, path, *observed) == Step::quarantine) return quarantine(snapshot);
            return {};
        }
        if (snapshot.intended_kind == "symlink" || live->kind == "symlink") {
            if (undo_link(snapshot, path, *live) == Step::quarantine) return quarantine(snapshot);
            return {};
        }
        return held_rule(snapshot, path);
    }

    // The plan's write is moved aside under an "undo" name, the snapshot restored, and the write
    // discarded or kept.
    Step undo_write(const models::PathSnapshot& snapshot, const std::filesystem::path& path,
                    const std::string& observed) {
        auto side = sibling_path(path, "undo");
        auto identity = parse_identity_token(observed);
        if (!side || !identity) {
            outcome.incomplete = true;
            return Step::done;
        }
        // The intent names the side path and the identity of the write before the rename happens.
        // After a stop in between, clear_side_entries can find the side entry from that record; if
        // the rename never took place, no entry exists there and the record is passed over.
        auto journal = TransactionSwapJournal::in_transaction(folder_);
        fsops::SwapIntent intent;
        intent.destination = path;
        intent.set_aside = *side;
        intent.set_aside_hash = snapshot.intended_hash;
        intent.set_aside_identity = observed;
        intent.set_aside_reason = "edited_after_write";
        intent.existed = true;
        intent.restore = true;
        if (!journal.intent(intent)) {
            outcome.incomplete = true;
            return Step::done;
        }
        // The rename depends on the observed identity, so if another entry has taken the path, it
        // is not moved and the snapshot's backup is quarantined.
        if (!fsops::rename_if_same_identity(path, *side, {identity->first, identity->second}))
            return Step::quarantine;
        sys::crash_point("restore.undo_moved");
        // The conditions run left to right: the move is made durable, then journaled, and then the
        // snapshot fills the empty path. A failure at one of them stops the rest and leaves the
        // write under its side name with its record.
        if (!fsops::sync_rename(path, *side) || !journal.advance(fsops::SwapState::moved_aside) ||
            !restore_snapshot_journaled(root_, snapshot, folder_)) {
            outcome.incomplete = true;
            return Step::done;
        }
        auto discarded = recovery::discard_or_preserve(root_, *side, observed, snapshot.intended_hash, path,
                                                       "edited_after_write", folder_);
        if (!discarded) {
            // A changed-entry error does not undo the success: the snapshot is already in place,
            // the side entry is reported and the journal still advances. Other errors return
            // before that and leave the record uncommitted.
            if (!is_entry_changed(discarded.error().message())) {
                outcome.incomplete = true;
                return Step::done;
            }
            outcome.changed.push_back(changed_entry_path(discarded.error().message(), *side));
        }
        (void)journal.advance(fsops::SwapState::committed);
        return Step::done;
    }

    // A legacy link placement of the plan: moved to "Staging" and into quarantine, then the snapshot
    // restored.
    Step undo_link(const models::PathSnapshot& snapshot, const std::filesystem::path& path,
                   const models::PathPrecondition& live) {
        auto guard = fsops::path_identity_guard(path);
        if (!guard || !*guard) return Step::quarantine;
        // The path is read again under the guard and must equal what compare_and_restore saw, so a
        // change made since then ends in quarantine of the backup.
        auto again = path_precondition(path);
        if (!again || *again != live) return Step::quarantine;
        const auto identity = (*guard)->identity;
        auto target = sys::readlinkat(AT_FDCWD, path.native());
        // The identity is read again after the link target, so a link exchanged during the read is
        // not taken for the guarded one. Link kind, intended target, skill identifier and identity
        // must agree before the link is moved.
        auto now = fsops::path_identity(path);
        const bool ours = snapshot.intended_kind == "symlink" && snapshot.intended_symlink_target &&
                          snapshot.intended_skill_id &&
                          service::validate_identifier(*snapshot.intended_skill_id) &&
                          live.kind == "symlink" && target && *target == *snapshot.intended_symlink_target &&
                          now && *now && **now == identity;
        if (!ours) return Step::quarantine;
        const auto staging = root_ / "Staging";
        const auto moved = staging / ("rollback-our-write-" + common::new_uuid_v4());
        if (!fsops::create_dir_all_durable(staging) || !service::enforce_test_path(moved) ||
            !fsops::rename_if_same_identity(path, moved, identity))
            return Step::quarantine;
        sys::crash_point("restore.link_moved");
        (void)fsops::sync_rename(path, moved);
        auto kept = recovery::retain_in_quarantine({.library_root = root_,
                                                    .source = moved,
                                                    .original_path = snapshot.original,
                                                    .reason = "replaced_backup",
                                                    .pinned_identity = identity});
        if (!kept) return Step::quarantine;
        // Something else may have appeared once the link was gone. It is left in place, and the
        // run is marked incomplete in place of restoring over it.
        auto after = path_precondition(path);
        if (after && after->kind == "absent") {
            if (!restore_snapshot_journaled(root_, snapshot, folder_)) outcome.incomplete = true;
        } else {
            outcome.incomplete = true;
        }
        return Step::done;
    }
};

}  // namespace

// Stored resolutions are read once, leftovers are cleared, and the snapshots are then processed
// from last to first: A, B, C is handled as C, B, A. An error stops the run, but results recorded
// for earlier paths remain, so a rerun passes over them. An "unresolved" path is tried again.
Result<RestoreOutcome> restore_snapshots(const std::filesystem::path& library_root,
                                         const std::vector<models::PathSnapshot>& snapshots,
                                         const std::vector<models::SwapRecord>& swaps,
                                         const std::vector<std::filesystem::path>& held_paths,
                                         const std::filesystem::path& transaction_folder) {
    const auto resolutions = snapshot_resolutions(transaction_folder);
    Restorer restorer(library_root, held_paths, transaction_folder);
    restorer.clear_side_entries(swaps);
    for (auto it = snapshots.rbegin(); it != snapshots.rend(); ++it) {
        auto resolved = resolutions.find(it->original);
        if (resolved != resolutions.end() &&
            (resolved->second == "restored" || resolved->second.starts_with("quarantined:")))
            continue;
        QM_TRY(restorer.restore_path(*it, swaps));
    }
    return std::move(restorer.outcome);
}

Result<std::string> restore_file_create_new(const std::filesystem::path& backup,
                                            const std::filesystem::path& destination) {
    // The token comes from the identity reported by the copy itself, not from a second look at the
    // path, so a file exchanged later does not match it.
    return fsops::path_identity_token_of(QM_TRY(fsops::restore_file_into(backup, destination)));
}

namespace {

// Makes the snapshot's content at the side path and gives its identity token.
Result<std::string> create_side(const std::filesystem::path& library_root,
                                const models::PathSnapshot& snapshot, const std::filesystem::path& side,
                                TransactionSwapJournal& journal) {
    // The identity is journaled as soon as the side entry exists. A folder gets this before its
    // content is copied, so an interrupted, half-filled folder can still be recognised by its
    // record.
    auto built = [&](const std::string& token) -> Result<std::string> {
        journal.mutable_record()->built_identity = token;
        QM_TRY(journal.write());
        sys::crash_point("restore.side_created");
        return token;
    };
    if (snapshot.kind == "directory") {
        if (!snapshot.backup) return fail("Recovery snapshot is missing directory data");
        auto held = QM_TRY(fsops::HeldDir::create(side));
        const std::string token = QM_TRY(built(fsops::path_identity_token_of(held.identity())));
        QM_TRY(held.copy_tree_from(*snapshot.backup));
        return token;
    }
    if (snapshot.kind != "file" && snapshot.kind != "symlink")
        return fail("Recovery snapshot has an invalid type");
    // Files and links are verified once more just before use, since the caller's check came before
    // the folder and journal work.
    if (!snapshot_backup_verified(snapshot)) return fail(std::string(kSavedCopyChanged));
    if (snapshot.kind == "file") {
        if (!snapshot.backup) return fail("Recovery snapshot is missing file data");
        QM_TRY(service::enforce_test_path(*snapshot.backup));
        QM_TRY(service::enforce_test_path(side.parent_path()));
        QM_TRY(fsops::create_dir_all_durable(side.parent_path()));
        QM_TRY(service::enforce_persisted_placement_path(side));
        return built(QM_TRY(restore_file_create_new(*snapshot.backup, side)));
    }
    if (!snapshot.link_target) return fail("Recovery snapshot is missing link data");
    QM_TRY(service::enforce_test_path(*snapshot.link_target));
    QM_TRY(service::enforce_test_path(side.parent_path()));
    QM_TRY(fsops::create_dir_all_durable(side.parent_path()));
    QM_TRY(service::enforce_persisted_placement_path(side));
    // The link target is validated before the link is created, so a refused target leaves no side
    // entry behind.
    QM_TRY(recovery::validate_recovery_link_target(library_root, *snapshot.link_target));
    return built(fsops::path_identity_token_of(QM_TRY(fsops::symlink_into(*snapshot.link_target, side))));
}

}  // namespace

// Builds the snapshot's content at a side path and renames it into place, with the journal written
// ahead. Callers clear the destination first, as undo_write does, and the intent accordingly says
// that nothing existed there. An absent snapshot succeeds without work.
Result<void> restore_snapshot_journaled(const std::filesystem::path& library_root,
                                        const models::PathSnapshot& snapshot,
                                        const std::filesystem::path& transaction_folder) {
    if (snapshot.kind == "absent") return {};
    if (!snapshot_backup_verified(snapshot)) return fail(std::string(kSavedCopyChanged));
    const std::filesystem::path path = snapshot.original;
    if (path.has_parent_path()) {
        if (auto root = QM_TRY(service::validated_test_root()))
            QM_TRY(service::guard_path_against(*root, path.parent_path()));
        QM_TRY(fsops::create_dir_all_durable(path.parent_path()));
    }
    const auto side = QM_TRY(sibling_path(path, "restore"));
    const auto expected = QM_TRY(snapshot_as_precondition(snapshot));
    auto journal = TransactionSwapJournal::in_transaction(transaction_folder);
    fsops::SwapIntent intent;
    intent.destination = path;
    intent.built = side;
    intent.built_hash = expected.fingerprint;
    intent.existed = false;
    intent.restore = true;
    // If the intent cannot be written, the function returns before a side entry is made, so no
    // unrecorded one can be left over.
    QM_TRY(journal.intent(intent));
    sys::crash_point("restore.intent_written");

    std::optional<std::string> built_identity;
    // The steps run inside a lambda so that a failure at whichever point reaches the shared
    // cleanup below and does not leave the function at once.
    auto placed = [&]() -> Result<void> {
        built_identity = QM_TRY(create_side(library_root, snapshot, side, journal));
        // Content and parent folder are synced before the rename, so that after a power loss the
        // final name does not stand for content that was not yet on disk.
        QM_TRY(fsops::sync_tree(side));
        QM_TRY(fsops::sync_parent(side));
        sys::crash_point("restore.side_filled");
        // The finished side entry is compared with the snapshot's fingerprint before it goes live,
        // which catches a saved copy that changed during copying.
        if (snapshot.backup_fingerprint || snapshot.kind == "symlink") {
            auto made = path_precondition(side);
            if (!made || made->fingerprint != expected.fingerprint)
                return fail(std::string(kSavedCopyChanged));
        }
        auto guard = QM_TRY(fsops::path_identity_guard(side));
        if (!guard) return fail("The restored folder disappeared");
        // The entry must still be the one create_side made. The rename then uses the guarded
        // identity, so a replacement put at the side path is not moved to the destination.
        if (fsops::path_identity_token_of(guard->identity) != built_identity)
            return fail(std::string(kReplacedFolderMessage));
        QM_TRY(fsops::rename_if_same_identity(side, path, guard->identity));
        sys::crash_point("restore.moved_in");
        QM_TRY(fsops::sync_rename(side, path));
        // If this last update fails, the call reports an error although the content is in place.
        // The side path is empty by then, so the cleanup below has nothing to remove.
        return journal.advance(fsops::SwapState::committed);
    }();
    if (placed) return {};
    if (exists_nofollow(side)) {
        // built_identity is set after create_side succeeds. If copying a folder fails halfway, the
        // journal record already holds its identity and is used instead. The cleanup's own result
        // is ignored so that the first error is returned.
        auto identity = built_identity ? built_identity : journal.record()->built_identity;
        (void)recovery::discard_or_preserve(library_root, side, identity, expected.fingerprint, path,
                                            "interrupted_build", transaction_folder);
    }
    return placed;
}

// A missing owner, a failed read and an absent row all give an empty map, so restore_snapshots
// examines the paths again. That repeats no restore where a path already equals its snapshot.
SnapshotResolutions snapshot_resolutions(const std::filesystem::path& transaction_folder) {
    auto owner = journal_owner(transaction_folder);
    if (!owner) return {};
    auto anchors = anchored_state(owner->library_root, owner->owner);
    if (!anchors || !*anchors) return {};
    return parse_resolutions((*anchors)->snapshot_resolutions);
}

}  // namespace quenmarrow::plans
