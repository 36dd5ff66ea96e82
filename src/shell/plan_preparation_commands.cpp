/*
 * Turns page calls into change plans, or drops a plan, by passing each call to the library
 * service. Preparing only answers a plan; applying it is a separate confirmation command. Rollback
 * and restore share a helper that refreshes the page's reviews when preparation fails, while the
 * other commands answer directly.
 */
#include "shell/plan_preparation_commands.h"

#include "service/quenmarrow_service.h"
#include "shell/events.h"

namespace quenmarrow::shell {

namespace {

using Service = std::shared_ptr<service::QuenmarrowService>;

// On failure the review list goes out before the rejection (a failed read is dropped).
CommandOutcome answer_or_push_reviews(const AppHandle& app, service::QuenmarrowService& service,
                                      const Result<models::ChangePlan>& plan) {
    // The preparation has already run when this helper is entered, as its result is an argument,
    // so the list read here includes whatever the attempt left behind.
    if (!plan) emit_current_reviews(app, service);
    return answer(plan);
}

CommandOutcome prepare_placement(Service service, std::string skill_id,
                                 std::vector<models::PlacementTarget> targets) {
    return answer(service->prepare_placement(skill_id, targets));
}

// Takes no skill or target from the page; the service works out by itself what has to move.
CommandOutcome prepare_placement_migration(Service service) {
    return answer(service->prepare_placement_migration());
}

CommandOutcome prepare_rollback(const AppHandle& app, Service service, std::string skill_id) {
    return answer_or_push_reviews(app, *service, service->prepare_rollback(skill_id));
}

// The content hash names the version to restore, where prepare_rollback passes only the skill and
// leaves the choice to the service.
CommandOutcome prepare_restore(const AppHandle& app, Service service, std::string skill_id,
                               std::string content_hash) {
    return answer_or_push_reviews(app, *service, service->prepare_restore(skill_id, content_hash));
}

// A failed import preparation is rejected without pushing the reviews, unlike rollback and
// restore.
CommandOutcome prepare_import(Service service, std::string skill_id) {
    return answer(service->prepare_import(skill_id));
}

CommandOutcome cancel_change_plan(Service service, std::string plan_id) {
    auto cancelled = service->cancel_plan(plan_id);
    // The result is unpacked by hand instead of through answer, because success here is a plain
    // null and not a record.
    if (!cancelled) return std::unexpected(Rejection(cancelled.error()));
    return JsonText(nullptr);
}

}  // namespace

void register_plan_preparation_commands(CommandRegistry& registry) {
    registry.add("prepare_placement", &prepare_placement);
    registry.add("prepare_placement_migration", &prepare_placement_migration);
    registry.add("prepare_rollback", &prepare_rollback);
    registry.add("prepare_restore", &prepare_restore);
    registry.add("prepare_import", &prepare_import);
    registry.add("cancel_change_plan", &cancel_change_plan);
}

}  // namespace quenmarrow::shell
