// ShellAppEvents: the cloud code's two pushes over the shell's emitters, for
// the download and update commands and the background sync loop alike.
#pragma once

#include <vector>

#include "cloud/download/app_events.h"
#include "shell/app_handle.h"

namespace quenmarrow::shell {

class ShellAppEvents final : public cloud::download::AppEvents {
public:
    explicit ShellAppEvents(AppHandle app) : app_(std::move(app)) {}

    void push_inventory(const models::AppState& state, models::InventoryChangeReason reason) override;
    void push_reviews(const std::vector<models::ReviewItem>& items) override;

private:
    AppHandle app_;
};

}  // namespace quenmarrow::shell
