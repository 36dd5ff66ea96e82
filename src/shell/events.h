// The two emitters through which every part of the core pushes
// "inventory://changed" and "review://changed". Emitting is fire-and-forget:
// a failed emit is ignored here.
#pragma once

#include <vector>

#include "models/documents.h"
#include "shell/app_handle.h"

namespace quenmarrow::shell {

void emit_inventory(const AppHandle& app, models::AppState state, models::InventoryChangeReason reason);
void emit_reviews(const AppHandle& app, std::vector<models::ReviewItem> items);

}  // namespace quenmarrow::shell
