// Anchors rows whose transaction folder is gone, and confirmed plans that
// left no trace at all. A row whose plan finished or changed nothing is
// forgotten; one whose plan may have changed files is reported, and while its
// database was not put back every change of the library stays blocked.
#include <cstdio>
#include <set>

#include "common/utf8.h"
#include "json/json.h"
#include "models/swap_record.h"
#include "plans/journal_support.h"
#include "plans/transaction_folder.h"
#include "recovery/containment_reviews.h"
#include "recovery/recovery_steps.h"
#include "recovery/refuse_backup.h"
#include "recovery/refused_paths.h"
#include "reviews/failure_reviews.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"

namespace quenmarrow::recovery {

using models::ChangePlanStatus;

namespace {

std::string text_of(const std::filesystem::path& path) { return common::to_lossy_utf8(path.native()); }

// The destinations of the plan's parsable swap rows, sorted, each once.
Result<std::vector<std::string>> changed_paths(const database::LibraryDatabase& database,
                                               const std::string& plan_id) {
    std::set<std::string> changed;
    // A row that does not parse adds no path, so an empty result does not prove that nothing was
    // swapped; recover_anchor also looks at the count of started operations.
    for (const auto& row : QM_TRY(database.swap_records(plan_id)))
        if (auto record = json::read_text<models::SwapRecord>(row.record_json))
            changed.insert(record->destination);
    return std::vector<std::string>(changed.begin(), changed.end());
}

std::string joined(const std::vector<std::string>& paths) {
    std::string out;
    for (const auto& path : paths) out += (out.empty() ? "" : ", ") + path;
    return out;
}

std::string missing_summary(const std::vector<std::string>& changed) {
    const std::string detail =
        changed.empty() ? std::string("The library database records no path that was changed.")
                        : "The library database records these paths as changed: " + joined(changed) + ".";
    return "The recovery folder of an interrupted change is missing, so nothing could be put back from it. " +
           detail + " Check them before you use the skill.";
}

json::Value anchor_details(const std::filesystem::path& path, std::string_view reason,
                           std::string_view summary, const std::string& plan_id,
                           const std::vector<std::string>& changed) {
    json::Value details = containment_details(text_of(path), std::nullopt, reason, summary);
    details["planId"] = plan_id;
    // Set to an array even when no path is known, so that a reader of the details finds an empty
    // list and not a missing value.
    details["changed"] = json::Value::array();
    for (const auto& each : changed) details["changed"].push_back(each);
    return details;
}

// Rows that recovery leaves alone. The test runs before recover_anchor builds a folder path from
// the plan id, so an id that validate_identifier rejects never becomes part of a path. An
// abandoned row was already reported by an earlier run.
bool skipped(const database::TransactionAnchors& row) {
    return row.plan_id == "pending" || row.retired || row.abandoned || row.retiring_name ||
           !service::validate_identifier(row.plan_id);
}

// Cleans up a confirmed plan that changed nothing, fails it and reports it as interrupted.
Result<void> fail_interrupted(service::QuenmarrowService& service, const std::filesystem::path& root,
                              database::LibraryDatabase& database, const models::ChangePlan& plan) {
    // Cleanup comes before the status change: if it fails, the plan is not marked Failed here and
    // no report is made, and the error goes to the caller.
    QM_TRY(service.cleanup_failed_plan(root, database, plan.operations));
    QM_TRY(database.finish_claimed_plan(plan.id, ChangePlanStatus::Failed, service::now()));
    reviews::report_interrupted_change(root, database, plan, plans::RollbackResult{{}, true});
    return {};
}

// The cases are tried in order and the first that fits decides: folder present, change applied,
// plan completed, nothing changed, database restored, and last the blocking error. Each later case
// relies on the earlier ones having been ruled out.
Result<void> recover_anchor(service::QuenmarrowService& service, const std::filesystem::path& root,
                            database::LibraryDatabase& database, database::TransactionAnchors row) {
    const auto folder = plans::transaction_directory(root, row.plan_id);
    switch (plans::transaction_presence(folder, row.root_identity)) {
        case plans::TransactionPresence::present:
            return {};
        case plans::TransactionPresence::not_ours:
            // A folder that is there but does not match the row's recorded identity is reported
            // and left; the row is then treated as if its folder were missing.
            report_leftover_once(root, folder);
            break;
        case plans::TransactionPresence::missing:
            break;
    }
    const auto plan = QM_TRY(database.get_plan(row.plan_id));
    // The change went through and only the closing steps were cut short, so the plan is completed
    // rather than failed. A row that was rolling back does not qualify even if it was applied,
    // since some of it may have been undone.
    if (row.applied && !row.rolling_back) {
        if (plan && plan->status == ChangePlanStatus::Confirmed)
            QM_TRY(database.finish_claimed_plan(plan->id, ChangePlanStatus::Completed, service::now()));
        // The row goes last. If finishing the plan fails, the row is still there and a later run
        // can try again.
        plans::forget_anchors(root, row.plan_id);
        return {};
    }
    if (plan && plan->status == ChangePlanStatus::Completed) {
        plans::forget_anchors(root, row.plan_id);
        return {};
    }
    const auto changed = QM_TRY(changed_paths(database, row.plan_id));
    // Both signs must agree that nothing was touched. An unset count is taken as 0, so with no
    // swap rows the plan merely counts as interrupted. A count of 1 with no swap rows goes on to a
    // review, because an operation may have changed files before it was recorded.
    if (row.started_operations.value_or(0) < 1 && changed.empty()) {
        if (plan && plan->status == ChangePlanStatus::Confirmed)
            QM_TRY(fail_interrupted(service, root, database, *plan));
        plans::forget_anchors(root, row.plan_id);
        return {};
    }
    if (row.database_restored) {
        const std::string summary = missing_summary(changed);
        // The database is back but the files may not be, so the user gets the list of recorded
        // paths to check, and the library is not blocked.
        QM_TRY(database.open_keyed_review(
            kContainmentKind, std::nullopt, "missing:" + row.plan_id,
            anchor_details(folder, "transaction_missing", summary, row.plan_id, changed), service::now()));
        if (plan && plan->status != ChangePlanStatus::Failed) {
            auto reported = reviews::open_update_failed_reviews(root, database, *plan, "rollback_incomplete",
                                                                summary, plans::RollbackResult{});
            // A report that cannot be opened is only logged. The review above already holds the
            // same summary, and stopping here would keep the plan from being marked Failed.
            if (!reported)
                std::fprintf(stderr, "Quenmarrow could not report an unfinished rollback: %s\n",
                             reported.error().message().c_str());
            QM_TRY(database.mark_plan(plan->id, ChangePlanStatus::Failed, service::now()));
        }
        // Set last, because skipped() passes over abandoned rows: an error in the steps above
        // leaves the row as it was, and the next run handles it again. This is also reached when
        // the plan itself no longer exists.
        row.abandoned = true;
        return database.put_transaction_anchors(row);
    }
    const auto backup = folder / "database.sqlite";
    // The plan may have changed files and its database was not put back, while the backup went
    // missing with the folder. The row is neither forgotten nor abandoned, so later runs come to
    // this same error until the row's state changes.
    QM_TRY(database.open_keyed_review(
        kContainmentKind, std::nullopt, "backup:" + text_of(backup),
        anchor_details(backup, "database_backup_refused", kBackupRefusedSummary, row.plan_id, changed),
        service::now()));
    return fail(std::string(kBackupRefusedSummary));
}

}  // namespace

Result<void> recover_orphaned_anchors(service::QuenmarrowService& service,
                                      const std::filesystem::path& root) {
    auto database = QM_TRY(database::LibraryDatabase::open(root));
    // The first row that fails ends the loop with its error, and the rows after it wait for a
    // later run.
    for (auto& row : QM_TRY(database.all_transaction_anchors()))
        if (!skipped(row)) QM_TRY(recover_anchor(service, root, database, std::move(row)));
    return {};
}

// Handles confirmed plans that have neither a transaction folder nor an anchors row. Either trace
// means that work may have begun, so such a plan is passed over here; with no trace it is failed
// as interrupted, on the ground that it changed nothing.
Result<void> fail_untraced_confirmed_plans(service::QuenmarrowService& service,
                                           const std::filesystem::path& root,
                                           database::LibraryDatabase& database) {
    for (const auto& plan : QM_TRY(database.confirmed_plans())) {
        std::error_code error;
        if (std::filesystem::exists(plans::transaction_directory(root, plan.id), error)) continue;
        if (QM_TRY(database.transaction_anchors(plan.id))) continue;
        QM_TRY(fail_interrupted(service, root, database, plan));
    }
    return {};
}

}  // namespace quenmarrow::recovery
