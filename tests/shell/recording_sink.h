// A recording EventSink and a small application handle for shell tests.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app_handle.h"

namespace quenmarrow::shell {

class RecordingSink final : public EventSink {
public:
    Result<void> emit(std::string_view event, std::string payload) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(event), std::move(payload));
        return {};
    }
    // Payloads parsed, for checks that do not care about key order.
    std::vector<std::pair<std::string, nlohmann::json>> events() const {
        std::lock_guard lock(mutex_);
        std::vector<std::pair<std::string, nlohmann::json>> parsed;
        for (const auto& [name, text] : events_) parsed.emplace_back(name, nlohmann::json::parse(text));
        return parsed;
    }
    // Payloads as sent.
    std::vector<std::pair<std::string, std::string>> texts() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> events_;
};

struct TestApp {
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<SharedState> state = std::make_shared<SharedState>();
    std::shared_ptr<AsyncRuntime> runtime = std::make_shared<AsyncRuntime>(2, 2);
    AppHandle handle{sink, state, runtime};
};

}  // namespace quenmarrow::shell
