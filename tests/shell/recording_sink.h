// A recording EventSink and a small application handle for shell tests.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/app_handle.h"

namespace quenmarrow::shell {

class RecordingSink final : public EventSink {
public:
    Result<void> emit(std::string_view event, const nlohmann::json& payload) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(event), payload);
        return {};
    }
    std::vector<std::pair<std::string, nlohmann::json>> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, nlohmann::json>> events_;
};

struct TestApp {
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<SharedState> state = std::make_shared<SharedState>();
    std::shared_ptr<AsyncRuntime> runtime = std::make_shared<AsyncRuntime>(2, 2);
    AppHandle handle{sink, state, runtime};
};

}  // namespace quenmarrow::shell
