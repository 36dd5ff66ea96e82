// AppEvents that record each push as "inventory {reason}" or "reviews {count}".
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cloud/download/app_events.h"
#include "json/json.h"

namespace quenmarrow::testing {

class RecordingAppEvents final : public cloud::download::AppEvents {
public:
    void push_inventory(const models::AppState&, models::InventoryChangeReason reason) override {
        std::lock_guard lock(mutex_);
        pushed_.push_back("inventory " + std::string(json::enum_text(reason)));
    }
    void push_reviews(const std::vector<models::ReviewItem>& items) override {
        std::lock_guard lock(mutex_);
        pushed_.push_back("reviews " + std::to_string(items.size()));
    }
    // What was pushed since the last call.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(pushed_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> pushed_;
};

}  // namespace quenmarrow::testing
