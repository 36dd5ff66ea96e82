// The events the core pushes to the page and the two emitters every command
// uses. Emitting is fire-and-forget: a failed emit is ignored here.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/app_handle.h"

namespace quenmarrow::shell {

inline constexpr std::string_view kInventoryChangedEvent = "inventory://changed";
inline constexpr std::string_view kReviewChangedEvent = "review://changed";
inline constexpr std::string_view kImportPreparedEvent = "import://prepared";
inline constexpr std::string_view kImportFailedEvent = "import://failed";

// Numbered as callers use them; the text is what is sent.
enum class InventoryReason {
    library_configured, scan_completed, change_plan_completed, filesystem_reconciled, cloud_upload,
    metadata_changed, cloud_update_available, cloud_update_applied, cloud_update_needs_review,
    cloud_update_held, cloud_update_renamed, cloud_update_failed, cloud_pin_released, cloud_download_prepared,
};

std::string_view inventory_reason_text(InventoryReason reason);

// `state` is the AppState record in its JSON form; `items` the ReviewItem list.
void emit_inventory(const AppHandle& app, nlohmann::json state, InventoryReason reason);
void emit_reviews(const AppHandle& app, nlohmann::json items);

}  // namespace quenmarrow::shell
