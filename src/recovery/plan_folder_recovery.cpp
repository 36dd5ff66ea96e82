// A plan's transaction folder: the plan is finished when the anchors (or, for
// a folder without anchors, "applied.json") prove the apply finished, rolled
// back otherwise, and the folder retired once the plan is settled. A folder
// that is not the anchored one, or whose plan was abandoned, is kept aside.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

#include "common/utf8.h"
#include "fsops/identities.h"
#include "json/json.h"
#include "models/transaction_records.h"
#include "plans/database_restore.h"
#include "plans/generated_names.h"
#include "plans/journal_checks.h"
#include "plans/journal_support.h"
#include "plans/plan_cancellation.h"
#include "plans/snapshot_restore.h"
#include "plans/swap_journal.h"
#include "plans/transaction_folder.h"
#include "platform/sys/sys.h"
#include "recovery/containment_reviews.h"
#include "recovery/path_validation.h"
#include "recovery/recovery_steps.h"
#include "recovery/refused_paths.h"
#include "recovery/retain_transaction.h"
#include "recovery/retiring.h"
#include "reviews/failure_reviews.h"
#include "service/path_guards.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"

namespace quenmarrow::recovery {

namespace sys = platform::sys;
using models::ChangePlanStatus;

namespace {

// Used only when a rollback ends incomplete, where the folder stays for another attempt.
constexpr std::string_view kIncompleteMessage =
    "Quenmarrow stopped before the change finished and could not put everything back yet. It tries again the "
    "next time it starts.";

// Failing to set the folder aside is reported, not returned, so the callers count the folder as
// dealt with either way.
void keep_aside(const std::filesystem::path& root, const std::filesystem::path& folder,
                std::string_view plan) {
    if (!retain_transaction(root, folder, plan, {})) report_leftover_once(root, folder);
}

// For an anchored folder the row is trusted and "recovery.json" is not read.
Result<std::optional<models::RecoveryJournal>> folder_journal(
    const std::filesystem::path& folder, const std::optional<database::TransactionAnchors>& anchored) {
    // An anchored row without a journal gives an empty result even when the folder holds a
    // "recovery.json". The caller then settles the plan as one that never started to apply.
    if (anchored) {
        if (!anchored->recovery_journal) return std::nullopt;
        return QM_TRY(json::read_text<models::RecoveryJournal>(*anchored->recovery_journal));
    }
    const auto file = folder / "recovery.json";
    // Empty and error must stay apart. Empty means that nothing was applied and lets the folder be
    // retired, so a journal that cannot be read or parsed has to come back as an error.
    auto st = QM_TRY(look_at_record(file));
    if (!st) return std::nullopt;
    if (!S_ISREG(st->st_mode)) return fail("Recovery journal is not a regular file");
    auto content = QM_TRY(plans::record_read(file));
    return QM_TRY(json::read_text<models::RecoveryJournal>(content.bytes));
}

// "applied.json" naming the plan, read only as a regular file; anything else is no proof.
Result<bool> applied_marker_proves(const std::filesystem::path& folder, const std::string& plan_id) {
    const auto file = folder / "applied.json";
    auto st = sys::fstatat(AT_FDCWD, file.native(), AT_SYMLINK_NOFOLLOW);
    if (!st) {
        // A missing marker is an answer and leads away from completion. Another lstat error leaves
        // the question open, so it stops recovery before either direction is chosen.
        if (st.error() == ENOENT || st.error() == ENOTDIR) return false;
        return fail(CoreError::from_os(st.error()));
    }
    if (!S_ISREG(st->st_mode)) return false;
    auto content = plans::record_read(file);
    if (!content) return false;
    auto marker = json::read_text<models::AppliedMarker>(content->bytes);
    // The id must match as well, so a marker that belongs to another plan does not complete this
    // one.
    return marker && marker->plan_id == plan_id;
}

// True when the path lies in the target's own directory and its name passes as a generated side
// name of the target. The names are converted lossily for this comparison only; the paths
// themselves stay as they are.
bool side_of(const std::filesystem::path& path, const std::filesystem::path& target) {
    return path.parent_path() == target.parent_path() &&
           plans::generated_side_name(common::to_lossy_utf8(path.filename().native()),
                                      common::to_lossy_utf8(target.filename().native()));
}

// The system's own discard, keep and changed-path records beside a target are not foreign.
bool own_record_beside_targets(const std::filesystem::path& root, const models::SwapRecord& record,
                               const plans::PlanTargets& targets) {
    // Records that are not restores, or whose destination is a target, had their chance in the
    // check against the targets and get no second one here.
    if (!record.restore || targets.contains(record.destination)) return false;
    if (plans::swap_paths_valid(root, record, std::nullopt)) return true;
    // All paths of a record must sit beside one and the same target. With the destination beside A
    // and the backup beside B, the test fails for A on the backup and for B on the destination.
    // Paths the record does not have are skipped.
    for (const auto& target : targets) {
        bool all = side_of(record.destination, target);
        for (const auto* set : {&record.backup, &record.built, &record.set_aside})
            if (*set) all = all && side_of(**set, target);
        if (all) return true;
    }
    return false;
}

// Called only when the rollback was complete and left nothing untouched, which is why rolled_back
// can be set without a test.
plans::RollbackResult restored_with(const std::vector<RollbackConflict>& quarantined) {
    plans::RollbackResult result;
    for (const auto& conflict : quarantined) result.kept_paths.push_back(conflict.path);
    result.rolled_back = true;
    return result;
}

// Puts back files first, then the database, then writes reviews and the plan's status, and retires
// the folder last. An error on the way returns with the folder still in place, so the snapshots
// and records needed for another attempt are kept.
Result<void> roll_back(service::QuenmarrowService& service, const std::filesystem::path& root,
                       const std::filesystem::path& folder, const models::ChangePlan& plan,
                       models::RecoveryJournal& journal) {
    QM_TRY(service.validate_recovery_snapshots(root, plan, folder, journal));
    const auto targets = plans::plan_targets(root, plan.operations, journal.snapshots);
    std::vector<models::SwapRecord> kept;
    // Sorts the swap records before anything is restored. A refused record is left out of the kept
    // list, so the restore is not given its paths.
    for (auto& [file, record] : plans::recorded_swap_files(folder)) {
        if (plans::swap_paths_valid(root, record, targets) ||
            own_record_beside_targets(root, record, targets))
            kept.push_back(std::move(record));
        else
            refuse_record(file.path);
    }
    auto snapshots =
        QM_TRY(service.snapshots_to_restore(root, plan.operations, folder, journal.snapshots, kept));
    // Paths held by a review are collected before the restore, which receives them along with the
    // snapshots. The inner scope closes the database before files are moved.
    std::vector<std::filesystem::path> held;
    {
        auto database = QM_TRY(database::LibraryDatabase::open(root));
        held = service.held_by_review(root, database, plan.operations);
    }
    auto outcome = QM_TRY(plans::restore_snapshots(root, snapshots, kept, held, folder));
    if (auto test_root = QM_TRY(service::validated_test_root()))
        QM_TRY(service::guard_path_against(*test_root, folder / "database.sqlite"));
    {
        // This handle lives only for the database restore. The code after it opens a new one, so
        // that what follows is read from and written to the restored state.
        auto database = QM_TRY(database::LibraryDatabase::open(root));
        QM_TRY(plans::restore_database_once(database, folder));
    }
    auto database = QM_TRY(database::LibraryDatabase::open(root));
    // Reviews are written after the database restore, because rows added earlier would be lost
    // when the older state comes back.
    QM_TRY(open_rollback_conflict_reviews(database, plan.operations, outcome.quarantined));
    for (const auto& snapshot : outcome.changed_snapshots) report_snapshot_changed(database, snapshot);
    // Changed paths go into the folder's journal before the replay reads that folder. A stop
    // between the two steps leaves them on disk for a later pass.
    for (const auto& path : outcome.changed) plans::journal_changed_path(folder, path, path);
    replay_owed_reviews(database, folder);
    // The plan is marked Failed, but its staging is not cleaned and the folder is not retired.
    // Failed is neither Completed nor Prepared, so the next recover_plan_folder call passes those
    // branches and can reach roll_back again. A review that cannot be opened is only printed, so
    // that the status is still written.
    if (outcome.incomplete) {
        auto reported = reviews::open_update_failed_reviews(root, database, plan, "rollback_incomplete",
                                                            kIncompleteMessage, plans::RollbackResult{});
        if (!reported)
            std::fprintf(stderr, "Quenmarrow could not report an unfinished rollback: %s\n",
                         reported.error().message().c_str());
        return database.mark_plan(plan.id, ChangePlanStatus::Failed, service::now());
    }
    // Entries left untouched mean the old state is not fully back, so the change is not reported
    // as rolled back in that case.
    if (!outcome.left_untouched.empty())
        service.hold_left_live(root, database, plan.operations, outcome.left_untouched);
    else
        reviews::report_interrupted_change(root, database, plan, restored_with(outcome.quarantined));
    // Cleanup comes before the status and the status before retiring. If either of the first two
    // fails, the folder remains and the work can be repeated.
    QM_TRY(service.cleanup_failed_plan(root, database, plan.operations));
    QM_TRY(database.mark_plan(plan.id, ChangePlanStatus::Failed, service::now()));
    retire_or_report(root, folder, plan.id);
    return {};
}

// Nothing of the plan was applied: a confirmed plan fails as interrupted, the folder goes.
Result<void> settle_without_journal(service::QuenmarrowService& service, const std::filesystem::path& root,
                                    const std::filesystem::path& folder, const std::string& plan_id) {
    auto database = QM_TRY(database::LibraryDatabase::open(root));
    auto plan = QM_TRY(database.get_plan(plan_id));
    if (!plan) return fail("Recovery directory references an unknown change plan");
    // Plans in any other status keep it, and only their folder is retired.
    if (plan->status == ChangePlanStatus::Confirmed) {
        QM_TRY(service.cleanup_failed_plan(root, database, plan->operations));
        QM_TRY(database.finish_claimed_plan(plan->id, ChangePlanStatus::Failed, service::now()));
        reviews::report_interrupted_change(root, database, *plan, plans::RollbackResult{{}, true});
    }
    retire_or_report(root, folder, plan_id);
    return {};
}

}  // namespace

// Settles one folder, and the order of the tests matters. Whether this is the right folder is
// decided before its content is used, and proof that the apply finished is looked for before the
// Prepared status is considered. Rolling back is what remains when no earlier branch fits. Keeping
// a folder aside counts as success.
Result<void> recover_plan_folder(service::QuenmarrowService& service, const std::filesystem::path& root,
                                 const std::filesystem::path& folder, const std::string& plan_id) {
    QM_TRY(validate_recovery_container(root, folder));
    {
        auto database = QM_TRY(database::LibraryDatabase::open(root));
        auto row = QM_TRY(database.transaction_anchors(plan_id));
        if (row && row->abandoned) {
            keep_aside(root, folder, plan_id);
            return {};
        }
    }
    {
        auto database = QM_TRY(database::LibraryDatabase::open(root));
        auto row = QM_TRY(database.transaction_anchors(plan_id));
        // A row without a recorded identity skips this test. With one, a folder that has vanished
        // or been replaced under the same name does not match, and nothing in it is read.
        if (row && row->root_identity) {
            auto token = QM_TRY(fsops::identity_token(folder));
            if (!token || *token != *row->root_identity) {
                keep_aside(root, folder, plan_id);
                return {};
            }
        }
    }
    auto anchored = QM_TRY(plans::anchored_state(root, plan_id));
    auto journal = QM_TRY(folder_journal(folder, anchored));
    if (!journal) return settle_without_journal(service, root, folder, plan_id);

    auto plan = [&]() -> Result<std::optional<models::ChangePlan>> {
        auto database = QM_TRY(database::LibraryDatabase::open(root));
        return database.get_plan(journal->plan_id);
    }();
    if (!plan) return fail(std::move(plan).error());
    if (!*plan) return fail("Recovery journal references an unknown change plan");
    // The journal supplies its own plan id, so it must lead back to this very folder. Without
    // this, a journal from another plan could direct the rollback at that plan's files.
    if (plans::transaction_directory(root, journal->plan_id) != folder || (*plan)->id != journal->plan_id)
        return fail("Recovery journal does not match its transaction directory");
    const models::ChangePlan& known = **plan;

    // Reached when an earlier run marked the plan but stopped before its folder was gone.
    // Repeating the cleanup finishes that run.
    if (known.status == ChangePlanStatus::Completed) {
        QM_TRY(plans::cleanup_plan_staging(root, known.operations));
        retire_or_report(root, folder, known.id);
        return {};
    }
    // An apply that finished but whose rollback has begun must not be completed. With applied and
    // rolling_back both true the result is false, and the rollback goes on.
    const bool applied = anchored ? anchored->applied && !anchored->rolling_back
                                  : QM_TRY(applied_marker_proves(folder, known.id));
    if (applied) {
        {
            // The status is written before the cleanup. If the process stops in between, the next
            // pass takes the Completed branch above and does not have to prove the apply again.
            auto database = QM_TRY(database::LibraryDatabase::open(root));
            QM_TRY(database.mark_plan(known.id, ChangePlanStatus::Completed, service::now()));
        }
        QM_TRY(plans::cleanup_plan_staging(root, known.operations));
        retire_or_report(root, folder, known.id);
        return {};
    }
    // The plan keeps its Prepared status; only the folder goes.
    if (known.status == ChangePlanStatus::Prepared) {
        retire_or_report(root, folder, known.id);
        return {};
    }
    return roll_back(service, root, folder, known, *journal);
}

}  // namespace quenmarrow::recovery
