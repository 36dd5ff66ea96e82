// Payload shapes of "inventory://changed" and "review://changed".
#include "shell/events.h"

#include <array>

namespace quenmarrow::shell {

std::string_view inventory_reason_text(InventoryReason reason) {
    static constexpr std::array<std::string_view, 14> kTexts = {
        "library_configured", "scan_completed", "change_plan_completed", "filesystem_reconciled",
        "cloud_upload", "metadata_changed", "cloud_update_available", "cloud_update_applied",
        "cloud_update_needs_review", "cloud_update_held", "cloud_update_renamed", "cloud_update_failed",
        "cloud_pin_released", "cloud_download_prepared",
    };
    return kTexts[static_cast<size_t>(reason)];
}

void emit_inventory(const AppHandle& app, nlohmann::json state, InventoryReason reason) {
    nlohmann::json payload = {{"state", std::move(state)}, {"reason", inventory_reason_text(reason)}};
    (void)app.emit(kInventoryChangedEvent, payload);
}

void emit_reviews(const AppHandle& app, nlohmann::json items) {
    if (!items.is_array()) items = nlohmann::json::array();
    const auto count = items.size();
    nlohmann::json payload = {{"items", std::move(items)}, {"reviewCount", count}};
    (void)app.emit(kReviewChangedEvent, payload);
}

}  // namespace quenmarrow::shell
