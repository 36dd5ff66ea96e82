// Change plans in the database. Every transition that must start from a given
// status is one conditional UPDATE whose changed-row count decides it, so of two
// handles racing for one plan exactly one wins. Stored operation lists always
// carry the pin outcomes restated from the whole list.
#include "common/uuid.h"
#include "database/library_database.h"
#include "database/sqlite_transaction.h"
#include "json/json.h"
#include "models/pin_outcomes.h"

namespace quenmarrow::database {

namespace {

// Stores change plans and moves them through their statuses. A plan is created as prepared; from
// there its operations may be replaced, it may be cancelled, or it may be claimed, which makes it
// confirmed. A claimed plan is then finished as completed or failed, and confirmed_plans lists
// those claimed but not yet finished. These conditional steps test the old status inside the
// UPDATE itself, so no separate read can go stale; mark_plan alone sets a status without such a
// test.
std::vector<models::PlanOperation> restated(std::vector<models::PlanOperation> operations) {
    models::state_pin_outcomes(operations);
    return operations;
}

// Uses the enum's JSON text as the column value, the same form get_plan reads back. The SQL in
// this file spells statuses out as literals, so renaming one in the JSON mapping means changing
// those too.
std::string status_text(models::ChangePlanStatus status) { return json::to_value(status).get<std::string>(); }

// Cancelled is not counted: a claimed plan can only end as completed or failed.
bool is_finished(models::ChangePlanStatus status) {
    return status == models::ChangePlanStatus::Completed || status == models::ChangePlanStatus::Failed;
}

}  // namespace

Result<models::ChangePlan> LibraryDatabase::create_plan(std::string_view kind,
                                                        const std::vector<models::PlanOperation>& operations,
                                                        std::string_view created_at) {
    models::ChangePlan plan;
    plan.id = common::new_uuid_v4();
    plan.kind = std::string(kind);
    plan.status = models::ChangePlanStatus::Prepared;
    // The returned plan carries the restated operations too, so the caller sees what was stored
    // and not the list it passed in.
    plan.operations = restated(operations);
    plan.created_at = std::string(created_at);
    QM_TRY(connection_.execute(
        "INSERT INTO change_plans (id, kind, operations_json, status, created_at) VALUES (?1, ?2, ?3, 'prepared', ?4)",
        plan.id, plan.kind, models::plan_operations_text(plan.operations), plan.created_at));
    return plan;
}

Result<std::optional<models::ChangePlan>> LibraryDatabase::get_plan(std::string_view plan_id) const {
    Statement statement = QM_TRY(connection_.prepare(
        "SELECT id, kind, status, operations_json, created_at FROM change_plans WHERE id = ?1"));
    QM_TRY(statement.bind(1, plan_id));
    // An unknown id is not an error: it gives a successful result holding an empty optional.
    if (!QM_TRY(statement.step())) return std::optional<models::ChangePlan>();
    models::ChangePlan plan;
    auto operations = models::read_plan_operations(QM_TRY(statement.text(3)));
    // Unreadable stored text fails the whole read, with the column's index in the error; index 3
    // is operations_json in the SELECT above.
    if (!operations) return fail(statement.conversion_error(3, operations.error().message()));
    plan.operations = std::move(*operations);
    plan.id = QM_TRY(statement.text(0));
    plan.kind = QM_TRY(statement.text(1));
    std::string status = QM_TRY(statement.text(2));
    auto known = json::read_value<models::ChangePlanStatus>(json::Value(status));
    if (!known) return fail(statement.conversion_error(2, known.error().message()));
    plan.status = *known;
    plan.created_at = QM_TRY(statement.text(4));
    return std::optional(std::move(plan));
}

Result<void> LibraryDatabase::claim_prepared_plan(std::string_view plan_id, std::string_view confirmed_at) {
    auto changed = QM_TRY(connection_.execute(
        "UPDATE change_plans SET status = 'confirmed', confirmed_at = COALESCE(confirmed_at, ?2) "
        "WHERE id = ?1 AND status = 'prepared'",
        plan_id, confirmed_at));
    // Zero changed rows covers both an unknown id and a plan no longer prepared, so the two give
    // the same message.
    if (changed != 1) return fail("Change plan has already been handled");
    return {};
}

Result<void> LibraryDatabase::finish_claimed_plan(std::string_view plan_id, models::ChangePlanStatus status,
                                                  std::string_view completed_at) {
    // Checked before the database is touched, so a wrong status leaves the claim in place.
    if (!is_finished(status)) return fail("Invalid claimed change plan status");
    auto changed = QM_TRY(connection_.execute(
        "UPDATE change_plans SET status = ?2, completed_at = ?3 WHERE id = ?1 AND status = 'confirmed'", plan_id,
        status_text(status), completed_at));
    if (changed != 1) return fail("Change plan claim was lost before completion");
    return {};
}

Result<void> LibraryDatabase::mark_plan(std::string_view plan_id, models::ChangePlanStatus status,
                                        std::string_view time) {
    // The row count is ignored, so an unknown id succeeds without effect. An existing confirmed_at
    // is kept, and an empty one receives this time whatever the new status; completed_at changes
    // only for completed or failed.
    QM_TRY(connection_.execute(
        "UPDATE change_plans SET status = ?2, confirmed_at = COALESCE(confirmed_at, ?3), "
        "completed_at = CASE WHEN ?2 IN ('completed', 'failed') THEN ?3 ELSE completed_at END WHERE id = ?1",
        plan_id, status_text(status), time));
    return {};
}

Result<std::vector<models::ChangePlan>> LibraryDatabase::confirmed_plans() const {
    std::vector<std::string> ids;
    {
        // Only ids are gathered here, and the block ends the statement before get_plan prepares
        // its own for each plan.
        Statement statement = QM_TRY(connection_.prepare("SELECT id FROM change_plans WHERE status = 'confirmed'"));
        while (QM_TRY(statement.step())) ids.push_back(QM_TRY(statement.text(0)));
    }
    std::vector<models::ChangePlan> plans;
    for (const auto& id : ids) {
        auto plan = QM_TRY(get_plan(id));
        // A row deleted between the two reads fails the whole call instead of yielding a shorter
        // list.
        if (!plan) return fail("Confirmed change plan disappeared");
        plans.push_back(std::move(*plan));
    }
    return plans;
}

Result<bool> LibraryDatabase::replace_prepared_plan_operations(std::string_view plan_id,
                                                              const std::vector<models::PlanOperation>& operations) {
    auto changed = QM_TRY(connection_.execute(
        "UPDATE change_plans SET operations_json = ?2 WHERE id = ?1 AND status = 'prepared'", plan_id,
        models::plan_operations_text(restated(operations))));
    // False means the plan was missing or had left the prepared status; its stored operations are
    // then unchanged.
    return changed == 1;
}

Result<void> LibraryDatabase::cancel_plan_with_import_cleanup(std::string_view plan_id,
                                                              std::string_view completed_at,
                                                              const std::vector<std::string>& provisional_skill_ids) {
    // The cancellation and the skill deletions belong to one transaction, and commit is reached
    // only after every statement has succeeded.
    auto transaction = QM_TRY(Transaction::begin(connection_));
    auto changed = QM_TRY(connection_.execute(
        "UPDATE change_plans SET status = 'cancelled', completed_at = ?2 WHERE id = ?1 AND status = 'prepared'",
        plan_id, completed_at));
    // Checked before any deletion, so a plan already claimed by another handle keeps its
    // provisional skills.
    if (changed != 1) return fail("Only a prepared change plan can be cancelled");
    for (const auto& skill_id : provisional_skill_ids) {
        // Only a skill that never gained content or a placement is undone.
        QM_TRY(connection_.execute(
            "DELETE FROM skills WHERE id = ?1 AND current_revision_hash IS NULL "
            "AND NOT EXISTS (SELECT 1 FROM skill_revisions WHERE skill_id = ?1) "
            "AND NOT EXISTS (SELECT 1 FROM placements WHERE skill_id = ?1)",
            skill_id));
    }
    return transaction.commit();
}

}  // namespace quenmarrow::database
