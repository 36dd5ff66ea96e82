/*
 * Runs the review commands against the service and keeps the page's lists in step with what they
 * changed. A command that alters reviews pushes the list through the shell's events besides
 * answering its caller. The two that deal with pinned revisions push the inventory as well, and
 * releasing a pin also starts a cloud sync.
 */
#include "shell/review_commands.h"

#include "service/quenmarrow_service.h"
#include "shell/events.h"
#include "shell/trigger_cloud_sync.h"

namespace quenmarrow::shell {

namespace {

using Service = std::shared_ptr<service::QuenmarrowService>;
using models::InventoryChangeReason;
using Reviews = std::vector<models::ReviewItem>;

// Pushes a copy of the list and answers it.
CommandOutcome push_and_answer(const AppHandle& app, const Reviews& items) {
    emit_reviews(app, items);
    return answer_record(items);
}

CommandOutcome list_review_items(Service service) { return answer(service->reviews()); }

// A failed refresh pushes nothing, so the page keeps the list it had.
CommandOutcome refresh_review(const AppHandle& app, Service service) {
    auto items = service->refresh_review();
    if (!items) return std::unexpected(Rejection(items.error()));
    return push_and_answer(app, *items);
}

CommandOutcome dismiss_review(const AppHandle& app, Service service, std::string review_id) {
    if (auto dismissed = service->dismiss_review(review_id); !dismissed)
        return std::unexpected(Rejection(dismissed.error()));
    // Read again after the dismissal, so the pushed list reflects it.
    auto items = service->reviews();
    if (!items) return std::unexpected(Rejection(items.error()));
    return push_and_answer(app, *items);
}

CommandOutcome save_external_change(const AppHandle& app, Service service, std::string review_id,
                                    std::string review_token) {
    auto plan = service->save_external_change(review_id, review_token);
    // Only a refusal pushes reviews here; a success answers with the plan alone.
    if (!plan) emit_current_reviews(app, *service);
    return answer(plan);
}

CommandOutcome keep_installed_revision(const AppHandle& app, Service service, std::string review_id,
                                       std::string review_token) {
    // The outcome is held back until the end, so the reviews and inventory go out after a refusal
    // too.
    const auto kept = service->keep_installed_revision(review_id, review_token);
    auto items = service->reviews();
    if (!items) return std::unexpected(Rejection(items.error()));
    emit_reviews(app, *items);
    // The inventory push is optional: when the state cannot be read it is skipped, and the answer
    // stays the same.
    if (auto state = service->app_state())
        emit_inventory(app, std::move(*state), InventoryChangeReason::CloudPinReleased);
    if (!kept) return std::unexpected(Rejection(kept.error()));
    return answer_record(*items);
}

CommandOutcome unpin_cloud_revision(const AppHandle& app, Service service, std::string skill_id) {
    auto state = service->unpin_cloud_revision(skill_id);
    if (!state) return std::unexpected(Rejection(state.error()));
    emit_inventory(app, *state, InventoryChangeReason::CloudPinReleased);
    emit_current_reviews(app, *service);
    // Reached only once the release has succeeded.
    trigger_cloud_sync(app);
    return answer_record(*state);
}

}  // namespace

void register_review_commands(CommandRegistry& registry) {
    registry.add("list_review_items", &list_review_items);
    registry.add("refresh_review", &refresh_review);
    registry.add("dismiss_review", &dismiss_review);
    registry.add("save_external_change", &save_external_change);
    registry.add("keep_installed_revision", &keep_installed_revision);
    registry.add("unpin_cloud_revision", &unpin_cloud_revision);
}

}  // namespace quenmarrow::shell
