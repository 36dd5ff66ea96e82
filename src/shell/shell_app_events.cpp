/*
 * Forwards the inventory and review pushes to the matching shell emitters through the stored
 * handle, adding no checks of its own.
 */
#include "shell/shell_app_events.h"

#include "shell/events.h"

namespace quenmarrow::shell {

void ShellAppEvents::push_inventory(const models::AppState& state, models::InventoryChangeReason reason) {
    emit_inventory(app_, state, reason);
}

void ShellAppEvents::push_reviews(const std::vector<models::ReviewItem>& items) { emit_reviews(app_, items); }

}  // namespace quenmarrow::shell
