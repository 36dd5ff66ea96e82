// Confirming and cancelling plans. A confirmation claims the prepared plan,
// has its recovery data written, checks that nothing changed since it was
// shown, applies it atomically and settles its end: completed with its staging
// removed and its folder retired, or failed with its failure reported.
#include <cstdio>

#include "database/connection_reuse.h"
#include "database/skills.h"
#include "plans/apply_points.h"
#include "plans/plan_cancellation.h"
#include "plans/transaction_folder.h"
#include "recovery/containment_reviews.h"
#include "recovery/retiring.h"
#include "reviews/failure_reviews.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"

namespace quenmarrow::service {
namespace {

// Matches the whole message text, so an error that adds a prefix or any detail to
// kLibraryCopyChanged does not count.
bool library_copy_message(const CoreError& error) { return error.message() == kLibraryCopyChanged; }

// Best effort: when the hold fails, the reason goes to stderr and the caller carries on, so the
// error that stopped the plan is still the one returned to the user.
void hold_printing(QuenmarrowService& service, const std::filesystem::path& root,
                   database::LibraryDatabase& database,
                   const std::vector<models::PlanOperation>& operations) {
    if (auto held = service.hold_library_edits_of(root, database, operations); !held)
        std::fprintf(stderr, "Quenmarrow could not open the library copy review: %s\n",
                     held.error().message().c_str());
}

}  // namespace

// The identifier and the chosen library are checked first, so a bad id or an unset library fails
// without starting a coordinated mutation. Everything that reads or changes the plan runs inside
// the coordination, in confirm_plan_locked.
Result<models::ConfirmResult> QuenmarrowService::confirm_plan(std::string_view plan_id) {
    QM_TRY(validate_identifier(plan_id));
    auto root = QM_TRY(library_root());
    if (!root) return fail("Choose a Quenmarrow Library first");
    return with_coordinated_library_mutation(
        *root, [&] { return confirm_plan_locked(*root, plan_id); },
        CoordinationSteps{.share_connections = true});
}

Result<models::ConfirmResult> QuenmarrowService::confirm_plan_locked(const std::filesystem::path& root,
                                                                     std::string_view plan_id) {
    // Each step of the confirmation opens the library database: they share its connections
    // (and those the recovery before it left idle, when the coordination shares them too).
    const database::connection_reuse::Scope reuse(database::connection_reuse::library_database_file(root));
    // Declared after the reuse scope, and so destroyed before it: the connection ends while the
    // scope is still there.
    auto database = QM_TRY(database::LibraryDatabase::open(root));
    auto stored = QM_TRY(database.get_plan(plan_id));
    if (!stored) return fail("Change plan not found");
    auto plan = std::move(*stored);
    if (plan.status != models::ChangePlanStatus::Prepared)
        return fail("Change plan has already been handled");
    // The plan was read before the claim, so its in-memory status is set by hand afterwards to
    // keep the copy passed to the later steps in line with the claim.
    QM_TRY(database.claim_prepared_plan(plan.id, now()));
    plan.status = models::ChangePlanStatus::Confirmed;
    QM_TRY(plans::reach_point(plans::points::kClaimed));
    const auto folder = plans::transaction_directory(root, plan.id);
    // The outcome given to the report when the plan fails before apply_operations_atomic: no paths
    // were kept, and with nothing applied the rollback counts as complete.
    const plans::RollbackResult nothing_ran{.kept_paths = {}, .rolled_back = true};

    auto journal = prepare_atomic_recovery(root, database, plan);
    if (!journal) {
        auto error = std::move(journal).error();
        // Cleanup comes before the plan is marked Failed. If it fails, its own error is returned
        // at once and the plan keeps its claimed status instead of being recorded as settled.
        QM_TRY(cleanup_failed_plan(root, database, plan.operations));
        QM_TRY(database.finish_claimed_plan(plan.id, models::ChangePlanStatus::Failed, now()));
        recovery::retire_or_report(root, folder, plan.id);
        // The library copy is looked at again because a changed copy explains the failure better
        // than the preparation error does. Only that one message replaces the error that is
        // reported and returned; another failure of this check is dropped.
        if (auto untouched = validate_library_copy_untouched(root, database, plan.operations);
            !untouched && library_copy_message(untouched.error())) {
            hold_printing(*this, root, database, plan.operations);
            error = std::move(untouched).error();
        }
        reviews::report_failed_change(root, database, plan, error, nothing_ran);
        return fail(std::move(error));
    }

    // Runs after the recovery data is written and right before the apply, so a change made while
    // the plan waited for confirmation, or during the preparation, stops it here.
    if (auto checked = validate_plan_preconditions(root, database, plan.operations); !checked) {
        auto error = std::move(checked).error();
        // Unlike the two other failure paths, the settling steps here ignore their own errors, so
        // the caller learns which precondition failed even when cleanup or retiring fails too.
        static_cast<void>(cleanup_failed_plan(root, database, plan.operations));
        static_cast<void>(database.finish_claimed_plan(plan.id, models::ChangePlanStatus::Failed, now()));
        static_cast<void>(recovery::retire_recovery_container(root, folder, plan.id));
        if (library_copy_message(error)) hold_printing(*this, root, database, plan.operations);
        reviews::report_failed_change(root, database, plan, error, nothing_ran);
        return fail(std::move(error));
    }

    auto applied = apply_operations_atomic(root, database, plan, *journal);
    if (!applied) {
        auto failure = std::move(applied).error();
        QM_TRY(cleanup_failed_plan(root, database, plan.operations));
        QM_TRY(database.finish_claimed_plan(plan.id, models::ChangePlanStatus::Failed, now()));
        const auto untouched = take_untouched_by_apply();
        const bool library_copy = library_copy_message(failure.error);
        // The two holds exclude each other: hold_printing runs only with an empty list and
        // hold_left_live only with a filled one.
        if (library_copy && untouched.empty()) hold_printing(*this, root, database, plan.operations);
        if (!untouched.empty()) hold_left_live(root, database, plan.operations, untouched);
        // A report is skipped only when the list is filled, the message is not the library copy
        // one and the rollback was complete. For example, a filled list with an incomplete
        // rollback is still reported, and so is an empty list with a complete one.
        if (untouched.empty() || library_copy || !failure.rollback.rolled_back)
            reviews::report_failed_change(root, database, plan, failure.error, failure.rollback);
        return fail(std::move(failure.error));
    }

    // Completion is recorded before any staging is removed, so a stop in between leaves a
    // completed plan with leftovers, not an applied plan that still looks unfinished. An error
    // from the cleanup below therefore reaches the caller although the plan is already Completed.
    QM_TRY(database.finish_claimed_plan(plan.id, models::ChangePlanStatus::Completed, now()));
    QM_TRY(plans::reach_point(plans::points::kFinished));
    recovery::replay_owed_reviews(database, folder);
    QM_TRY(plans::cleanup_plan_staging(root, plan.operations));
    QM_TRY(plans::reach_point(plans::points::kStagingCleaned));
    recovery::retire_or_report(root, folder, plan.id);
    // The plan is settled by now, so the result of this last point is dropped and cannot turn a
    // completed confirmation into an error.
    static_cast<void>(plans::reach_point(plans::points::kRetired));
    plan.status = models::ChangePlanStatus::Completed;
    // Read last, so the returned state is taken after the plan was finished and its staging
    // removed.
    auto state = QM_TRY(app_state());
    return models::ConfirmResult{.plan = std::move(plan), .state = std::move(state)};
}

// Makes the same checks in the same order as confirm_plan, but runs under the default coordination
// steps, without asking for shared connections.
Result<void> QuenmarrowService::cancel_plan(std::string_view plan_id) {
    QM_TRY(validate_identifier(plan_id));
    auto root = QM_TRY(library_root());
    if (!root) return fail("Choose a Quenmarrow Library first");
    return with_coordinated_library_mutation(*root, [&] { return cancel_plan_locked(*root, plan_id); });
}

// Removes the staging first, then the identities that the plan's imports had set up provisionally.
// It stops at the first error, so later identities may remain when it fails.
Result<void> QuenmarrowService::cleanup_failed_plan(const std::filesystem::path& root,
                                                    database::LibraryDatabase& database,
                                                    const std::vector<models::PlanOperation>& operations) {
    QM_TRY(plans::cleanup_plan_staging(root, operations));
    for (const auto& skill_id : plans::provisional_import_identities(operations))
        QM_TRY(database::cleanup_provisional_import_identity(database, skill_id));
    return {};
}

}  // namespace quenmarrow::service
