// The two emitters through which every part of the core pushes
// "inventory://changed" and "review://changed", and the library service's event
// callback built on them. Emitting is fire-and-forget: a failed emit is ignored here.
#pragma once

#include <vector>

#include "models/documents.h"
#include "service/watcher_types.h"
#include "shell/app_handle.h"

namespace quenmarrow::service {
class QuenmarrowService;
}

namespace quenmarrow::shell {

void emit_inventory(const AppHandle& app, models::AppState state, models::InventoryChangeReason reason);
void emit_reviews(const AppHandle& app, std::vector<models::ReviewItem> items);
// Reads the open reviews and pushes them; a failed read pushes nothing and is dropped.
void emit_current_reviews(const AppHandle& app, service::QuenmarrowService& service);
// The inventory event (reason filesystem_reconciled) before the review event, each only when flagged.
void on_service_event(const AppHandle& app, const service::WatchUpdate& update);

}  // namespace quenmarrow::shell
