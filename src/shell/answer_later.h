// AnswerLater: a command body's promise to answer its call after it returned,
// from any thread. It holds the call's responder and the application (whose
// runtime the body hands its work to) and answers exactly once: the first
// answer() wins, and a handle dropped unanswered rejects the call with "the
// command failed", so the page always hears back.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

#include "shell/app_handle.h"
#include "shell/command_call.h"
#include "shell/command_dispatcher.h"

namespace quenmarrow::shell {

class AnswerLater {
public:
    AnswerLater(AppHandle app, Responder respond)
        : state_(std::make_shared<State>(std::move(app), std::move(respond))) {}
    AnswerLater(AnswerLater&&) noexcept = default;
    AnswerLater& operator=(AnswerLater&&) noexcept = default;
    AnswerLater(const AnswerLater&) = delete;
    AnswerLater& operator=(const AnswerLater&) = delete;
    ~AnswerLater() = default;

    // The result's text or the rejection; later calls are ignored.
    void answer(CommandOutcome outcome) const {
        if (!state_ || state_->answered.exchange(true)) return;
        state_->respond(outcome ? CommandAnswer::success(std::move(*outcome))
                                : CommandAnswer::rejected(outcome.error()));
    }
    bool answered() const { return !state_ || state_->answered.load(); }

    const AppHandle& app() const { return state_->app; }
    AsyncRuntime& runtime() const { return state_->app.runtime(); }

    // A copyable handle on the same call, for work queues that copy their jobs.
    std::shared_ptr<AnswerLater> share() && { return std::make_shared<AnswerLater>(std::move(*this)); }

private:
    struct State {
        State(AppHandle app_handle, Responder responder)
            : app(std::move(app_handle)), respond(std::move(responder)) {}
        ~State() {
            if (!answered.exchange(true)) {
                try {
                    respond(CommandAnswer::rejected(Rejection(CoreError("the command failed"))));
                } catch (...) {
                    // A responder that throws while unwinding has nobody left to tell.
                }
            }
        }
        AppHandle app;
        Responder respond;
        std::atomic<bool> answered{false};
    };
    std::shared_ptr<State> state_;
};

}  // namespace quenmarrow::shell

namespace quenmarrow::shell {

// Takes the call's responder from the dispatcher: from now on only the
// returned handle answers.
inline AnswerLater take_answer(CommandContext& context) {
    context.answers_later = true;
    return AnswerLater(context.app, std::move(*context.responder));
}

}  // namespace quenmarrow::shell
