// The application handle: emits events, reaches the shared state and the async
// runtime. Cheap to copy; every copy refers to the same application, so a
// background task can keep its own clone for as long as it runs.
#pragma once

#include <memory>
#include <string_view>

#include "json/json.h"
#include "shell/async_runtime.h"
#include "shell/event_sink.h"
#include "shell/shared_state.h"

namespace quenmarrow::shell {

class AppHandle {
public:
    AppHandle(std::shared_ptr<EventSink> events, std::shared_ptr<SharedState> state,
              std::shared_ptr<AsyncRuntime> runtime)
        : events_(std::move(events)), state_(std::move(state)), runtime_(std::move(runtime)) {}

    // Failures to emit are ignored everywhere; the result is only for tests.
    Result<void> emit(std::string_view event, std::string payload_json) const {
        return events_->emit(event, std::move(payload_json));
    }
    // A record payload, written in its declared key order.
    template <class Record>
    Result<void> emit_record(std::string_view event, const Record& payload) const {
        return emit(event, json::write_text(payload));
    }
    SharedState& state() const { return *state_; }
    AsyncRuntime& runtime() const { return *runtime_; }

private:
    std::shared_ptr<EventSink> events_;
    std::shared_ptr<SharedState> state_;
    std::shared_ptr<AsyncRuntime> runtime_;
};

}  // namespace quenmarrow::shell
