// A confirmed plan as one transaction: its operations run while its folder is
// the active transaction, then the applied state goes to the anchors row and
// to "applied.json". A failure rolls everything back from the snapshots and
// the database backup at once, with one of three outcomes: complete, not yet
// complete (recovery finishes it), or failed (recovery retries it).
#include <fmt/format.h>

#include <cstdio>

#include "common/path_compare.h"
#include "common/utf8.h"
#include "json/json.h"
#include "plans/apply_points.h"
#include "plans/database_restore.h"
#include "plans/generated_names.h"
#include "plans/journal_checks.h"
#include "plans/journal_database.h"
#include "plans/journal_owner.h"
#include "plans/journal_support.h"
#include "plans/record_files.h"
#include "plans/snapshot_restore.h"
#include "plans/transaction_folder.h"
#include "recovery/containment_reviews.h"
#include "recovery/quarantine.h"
#include "recovery/refused_paths.h"
#include "recovery/retiring.h"
#include "service/path_guards.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"

namespace quenmarrow::service {
namespace {

// Built before the rollback has run, as its cause: rollback_atomic_apply hands this error back
// unchanged only when the rollback completes, and otherwise quotes it inside a message of its own.
CoreError marker_not_kept(const CoreError& error) {
    return CoreError(
        fmt::format("Change plan was applied but the applied marker could not be persisted: {}. The apply "
                    "was rolled back.",
                    error.message()));
}

bool under(std::string_view path, std::string_view folder) { return common::path_starts_with(path, folder); }

// The system's own discard, keep and changed-path records: restoring, and naming
// only side entries of a plan target beside it.
bool own_side_record(const std::filesystem::path& root, const models::SwapRecord& record,
                     const plans::PlanTargets& targets) {
    if (!record.restore) return false;
    // Tried first without a target list; only a record that does not pass here is compared with
    // the plan's targets below.
    if (plans::swap_paths_valid(root, record, std::nullopt)) return true;
    const std::filesystem::path destination = record.destination;
    for (const auto& target : targets) {
        const auto folder = target.parent_path().native();
        const auto name = target.filename().native();
        auto beside = [&](const std::filesystem::path& path) {
            return common::same_path(path.parent_path().native(), folder) &&
                   plans::generated_side_name(path.filename().native(), name);
        };
        if (!beside(destination)) continue;
        // A destination beside the target is not enough: each side path that is set must lie
        // beside that same target, and unset ones are skipped. With the destination beside one
        // target and the backup in another folder, this target fails and the loop moves on to the
        // next.
        bool all = true;
        for (const auto* side : {&record.backup, &record.built, &record.set_aside})
            if (*side && !beside(std::filesystem::path(**side))) all = false;
        if (all) return true;
    }
    return false;
}

// Without an owner there is no row to mark, which counts as success. Otherwise the owner's row, or
// a new one holding just its id, gets both flags in a single write. The point is reached before
// that write, so a process ended there leaves the row as it was.
Result<void> mark_rolling_back(const std::filesystem::path& folder) {
    auto owner = plans::journal_owner(folder);
    if (!owner) return {};
    auto database = QM_TRY(database::LibraryDatabase::open(owner->library_root));
    auto row = QM_TRY(database.transaction_anchors(owner->owner));
    auto anchors = row ? std::move(*row) : database::TransactionAnchors{.plan_id = owner->owner};
    anchors.applied = false;
    anchors.rolling_back = true;
    QM_TRY(plans::reach_point(plans::points::kRollbackMarked));
    return database.put_transaction_anchors(anchors);
}

}  // namespace

ApplyResult<void> QuenmarrowService::apply_operations_atomic(const std::filesystem::path& root,
                                                             database::LibraryDatabase& database,
                                                             const models::ChangePlan& plan,
                                                             const models::RecoveryJournal& journal) {
    const auto folder = plans::transaction_directory(root, plan.id);
    static_cast<void>(take_untouched_by_apply());
    // Failures from here on leave through this lambda, so the error the caller receives already
    // carries the outcome of the rollback.
    auto rollback = [&](CoreError error) {
        return std::unexpected(
            rollback_atomic_apply(root, database, plan, journal, folder, std::move(error)));
    };
    set_active_transaction_path(folder);
    // Read back after being set: no operation may run unless the transaction is really active.
    if (!active_transaction_path()) {
        clear_active_transaction_path();
        return rollback(CoreError("Change plan has no active transaction"));
    }
    auto applied = apply_operations(root, database, plan.operations);
    // Cleared before the result is looked at, so neither a rollback nor the marker steps run with
    // the transaction still active.
    clear_active_transaction_path();
    if (!applied) return rollback(std::move(applied).error());

    // The applied flag goes to an anchored row in the commit that registers
    // "applied.json", before the file takes its name; when the file cannot be
    // written the flag is stored on its own, and the row alone holds the state.
    std::optional<plans::JournalOwner> anchoring;
    // Stays empty when the folder has no owner or the owner has no anchors row; "applied.json" is
    // then the sole record of the applied state. A row that cannot be read is a failure, not a
    // missing row.
    if (auto owner = plans::journal_owner(folder)) {
        auto state = plans::anchored_state(owner->library_root, owner->owner);
        if (!state) return rollback(marker_not_kept(state.error()));
        if (*state) anchoring = std::move(*owner);
    }
    std::shared_ptr<plans::JournalDatabase> shared;
    // Reads the row again and changes just one field, so the other columns keep their stored
    // values. The flag becomes true only if the row belongs to this plan; under an owner with
    // another id it is stored as false.
    auto flag = [&]() -> Result<void> {
        auto& anchors_database = *QM_TRY(shared->get());
        auto row = QM_TRY(anchors_database.transaction_anchors(anchoring->owner));
        auto anchors = row ? std::move(*row) : database::TransactionAnchors{.plan_id = anchoring->owner};
        anchors.applied = anchoring->owner == plan.id;
        return anchors_database.put_transaction_anchors(anchors);
    };
    plans::RecordedAlong flagged_along;
    if (anchoring) {
        if (auto reached = plans::reach_point(plans::points::kOperationsApplied); !reached)
            return rollback(marker_not_kept(reached.error()));
        shared = plans::JournalDatabase::of(anchoring->library_root);
        flagged_along = [&](const std::string&) { return flag(); };
    }
    const models::AppliedMarker applied_marker{.plan_id = plan.id, .applied_at = now()};
    auto written = plans::create_record_file(folder / "applied.json", json::write_pretty_text(applied_marker),
                                             shared.get(), flagged_along);
    // The file failed, so the flag may not have been committed with it and is stored again here.
    // If that fails too, neither place holds the applied state and the plan has to be rolled back.
    if (!written && anchoring)
        if (auto flagged = flag(); !flagged) return rollback(marker_not_kept(flagged.error()));
    const bool anchored = anchoring.has_value();
    // Joins a failure at the point and a failure of the file into one result, so both are judged
    // by the same rule below.
    auto marker = [&]() -> Result<void> {
        QM_TRY(plans::reach_point(plans::points::kAppliedAnchored));
        if (!written) {
            recovery::report_left_temp(written.error());
            return fail(std::move(written).error());
        }
        return {};
    }();
    // With the row holding the flag, a missing file is only printed and the apply still succeeds.
    // Without a row nothing else records the state, so the same failure rolls back.
    if (!marker) {
        if (!anchored) return rollback(marker_not_kept(marker.error()));
        std::fprintf(stderr, "Quenmarrow could not copy the applied state to disk: %s\n",
                     marker.error().message().c_str());
    }
    static_cast<void>(plans::reach_point(plans::points::kAppliedWritten));
    return {};
}

ApplyFailure QuenmarrowService::rollback_atomic_apply(const std::filesystem::path& root,
                                                      database::LibraryDatabase& database,
                                                      const models::ChangePlan& plan,
                                                      const models::RecoveryJournal& journal,
                                                      const std::filesystem::path& folder, CoreError error) {
    // The first step that fails ends the lambda and becomes the failed outcome. The order matters:
    // the mark comes before any path is touched, the paths before the database, and the reviews
    // last.
    auto restored = [&]() -> Result<plans::RestoreOutcome> {
        QM_TRY(mark_rolling_back(folder));
        if (auto confinement = QM_TRY(validated_test_root()))
            QM_TRY(guard_path_against(*confinement, folder / "database.sqlite"));
        // The validation works on its own copy, and the steps below use the snapshots from that
        // copy instead of the caller's journal.
        auto checked = journal;
        QM_TRY(validate_recovery_snapshots(root, plan, folder, checked));
        const auto targets = plans::plan_targets(root, plan.operations, checked.snapshots);
        std::vector<models::SwapRecord> kept;
        for (auto& [file, record] : plans::recorded_swap_files(folder)) {
            // A record that passes neither check is refused and left out of the kept list, so it
            // can neither select a snapshot nor steer the restore.
            if (plans::swap_paths_valid(root, record, targets) || own_side_record(root, record, targets)) {
                kept.push_back(std::move(record));
                continue;
            }
            recovery::refuse_record(file.path);
        }
        const auto snapshots =
            QM_TRY(snapshots_to_restore(root, plan.operations, folder, checked.snapshots, kept));
        // Looked up before the database is restored, while it still has the contents the apply
        // left.
        const auto held = held_by_review(root, database, plan.operations);
        auto outcome = QM_TRY(plans::restore_snapshots(root, snapshots, kept, held, folder));
        QM_TRY(plans::reach_point(plans::points::kRollbackSnapshotsRestored));
        QM_TRY(plans::restore_database_once(database, folder));
        QM_TRY(plans::reach_point(plans::points::kRollbackDatabaseRestored));
        // Assigned through the caller's reference, so the caller also continues with the database
        // as restored. The conflict reviews are added after this; written earlier, they would be
        // lost with the replaced contents.
        database = QM_TRY(database::LibraryDatabase::open(root));
        QM_TRY(recovery::open_rollback_conflict_reviews(database, plan.operations, outcome.quarantined));
        return outcome;
    }();
    if (!restored)
        return {
            CoreError(fmt::format(
                "Change plan failed: {}. Automatic rollback also failed: {}. Startup recovery will retry.",
                error.message(), restored.error().message())),
            {}};
    // The reports and changed-path records up to the check for an incomplete outcome are made for
    // a partial rollback as well.
    auto& outcome = *restored;
    for (const auto& path : outcome.changed_snapshots) recovery::report_snapshot_changed(database, path);
    for (const auto& path : outcome.changed) plans::journal_changed_path(folder, path, path);
    recovery::replay_owed_reviews(database, folder);
    set_untouched_by_apply(outcome.left_untouched);
    if (outcome.incomplete)
        return {
            CoreError(fmt::format("Change plan failed: {}. Part of the automatic rollback could not finish "
                                  "yet. Startup recovery will retry.",
                                  error.message())),
            {}};
    // Reached only by a complete rollback; an incomplete one has returned above and keeps its
    // folder for recovery. A failure to retire does not change the outcome.
    static_cast<void>(recovery::retire_recovery_container(root, folder, plan.id));
    plans::RollbackResult result{.kept_paths = {}, .rolled_back = true};
    for (const auto& conflict : outcome.quarantined) result.kept_paths.push_back(conflict.path);
    return {std::move(error), std::move(result)};
}

// Picks the snapshots of paths that the started operations could have changed, plus those a kept
// swap record reaches. With five operations and a started count of 2, the paths of the first two
// are listed and other snapshots need a swap record to be chosen.
Result<std::vector<models::PathSnapshot>> QuenmarrowService::snapshots_to_restore(
    const std::filesystem::path& root, const std::vector<models::PlanOperation>& operations,
    const std::filesystem::path& folder, const std::vector<models::PathSnapshot>& snapshots,
    const std::vector<models::SwapRecord>& kept_records) {
    std::optional<std::uint64_t> count;
    // An anchors row outranks "started.json": once it exists the file is not read, even if the
    // row's count is missing or negative.
    bool from_anchors = false;
    if (auto owner = plans::journal_owner(folder)) {
        if (auto anchors = QM_TRY(plans::anchored_state(owner->library_root, owner->owner))) {
            from_anchors = true;
            if (anchors->started_operations && *anchors->started_operations >= 0)
                count = static_cast<std::uint64_t>(*anchors->started_operations);
        }
    }
    if (!from_anchors)
        if (auto started = plans::record_read(folder / "started.json"))
            if (auto parsed = models::read_started_count(started->bytes)) count = *parsed;

    // No count means no limit, so every snapshot is restored. A count of 0 gives an empty list
    // instead, leaving only what the swap records reach.
    std::optional<std::vector<std::string>> limit;
    if (count) {
        // Capped at the plan's length: a count of 7 for three operations gives 3.
        const auto m = std::min<std::uint64_t>(*count, operations.size());
        limit.emplace();
        if (m > 0) {
            // The paths are worked out from the backup, which shows the library before the first
            // operation; the live database may already contain the plan's changes.
            auto backup = QM_TRY(recovery::inspect_transaction_backup(root, folder));
            QM_TRY(plans::note_database_files(folder));
            for (const auto& [path, intent] : QM_TRY(affected_paths(root, backup, operations, m)))
                limit->push_back(path.native());
        }
    }
    std::vector<models::PathSnapshot> chosen;
    for (const auto& snapshot : snapshots) {
        // A swap inside a snapshot's path selects it even when the started count does not cover
        // it.
        bool reached = false;
        for (const auto& record : kept_records)
            reached = reached || under(record.destination, snapshot.original);
        bool listed = !limit;
        if (limit)
            for (const auto& path : *limit) listed = listed || common::same_path(path, snapshot.original);
        if (reached || listed) chosen.push_back(snapshot);
    }
    return chosen;
}

}  // namespace quenmarrow::service
