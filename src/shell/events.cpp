// Payloads of "inventory://changed" and "review://changed", written by their records.
#include "shell/events.h"

#include "service/quenmarrow_service.h"

namespace quenmarrow::shell {

// The state is taken by value and moved into the payload, so a caller that still needs its own
// passes an lvalue and keeps it whole.
void emit_inventory(const AppHandle& app, models::AppState state, models::InventoryChangeReason reason) {
    (void)app.emit_record(models::kInventoryChangedEvent,
                          models::InventoryChangedDto{std::move(state), reason});
}

void emit_reviews(const AppHandle& app, std::vector<models::ReviewItem> items) {
    (void)app.emit_record(models::kReviewChangedEvent, models::review_changed(std::move(items)));
}

void emit_current_reviews(const AppHandle& app, service::QuenmarrowService& service) {
    // An empty list is still a successful read and is pushed, which tells the page that no review
    // is left; only an error skips the emit.
    if (auto items = service.reviews()) emit_reviews(app, std::move(*items));
}

void on_service_event(const AppHandle& app, const service::WatchUpdate& update) {
    // The flags are tested independently: an update with both set emits two events, one with
    // neither emits none.
    if (update.state_changed)
        emit_inventory(app, update.state, models::InventoryChangeReason::FilesystemReconciled);
    if (update.reviews_changed) emit_reviews(app, update.reviews);
}

}  // namespace quenmarrow::shell
