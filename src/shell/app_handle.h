// The application handle: emits events, reaches the shared state and the async
// runtime. Cheap to copy; every copy refers to the same application, so a
// background task can keep its own clone for as long as it runs.
#pragma once

#include <memory>
#include <optional>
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
    friend class WeakAppHandle;
    std::shared_ptr<EventSink> events_;
    std::shared_ptr<SharedState> state_;
    std::shared_ptr<AsyncRuntime> runtime_;
};

// A handle that does not keep the application alive: for callbacks held by
// objects the shared state itself holds, which would otherwise never be freed.
class WeakAppHandle {
public:
    explicit WeakAppHandle(const AppHandle& app)
        : events_(app.events_), state_(app.state_), runtime_(app.runtime_) {}

    // The application while any strong handle still holds it; none once it is gone.
    std::optional<AppHandle> lock() const {
        auto events = events_.lock();
        auto state = state_.lock();
        auto runtime = runtime_.lock();
        if (!events || !state || !runtime) return std::nullopt;
        return AppHandle(std::move(events), std::move(state), std::move(runtime));
    }

private:
    std::weak_ptr<EventSink> events_;
    std::weak_ptr<SharedState> state_;
    std::weak_ptr<AsyncRuntime> runtime_;
};

}  // namespace quenmarrow::shell
