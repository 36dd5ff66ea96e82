// JobAnswer: a call's answer carried from the blocking job that does its work
// to the task that finishes it. Copies share one answer; whoever lets go of it
// last without answering rejects the call with the operation's own failure
// text, so a job that threw or that a stopping runtime dropped is reported as
// the task failure the page knows, never as a silent hang.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "cloud/blocking_job.h"
#include "shell/answer_later.h"

namespace quenmarrow::shell {

class JobAnswer {
public:
    JobAnswer(AnswerLater later, std::string failure)
        : state_(std::make_shared<State>(std::move(later), std::move(failure))) {}

    void answer(CommandOutcome outcome) const { state_->later.answer(std::move(outcome)); }
    // Rejects with the failure text (first answer wins).
    void fail() const { state_->fail(); }
    const std::string& failure() const { return state_->failure; }
    const AppHandle& app() const { return state_->later.app(); }
    AsyncRuntime& runtime() const { return state_->later.runtime(); }

    // One step run inline; whatever escapes it becomes the failure text, so
    // the work after it (its events) still runs.
    template <class Step>
    auto guarded(Step&& step) const {
        return cloud::run_blocking_job(std::forward<Step>(step), CoreError(failure()));
    }

private:
    struct State {
        State(AnswerLater answer_later, std::string failure_text)
            : later(std::move(answer_later)), failure(std::move(failure_text)) {}
        ~State() { fail(); }
        State(const State&) = delete;
        State& operator=(const State&) = delete;
        void fail() const { later.answer(std::unexpected(Rejection(CoreError(failure)))); }

        AnswerLater later;
        std::string failure;
    };
    std::shared_ptr<State> state_;
};

namespace job_answer_detail {
template <class Work>
auto answering(JobAnswer answer, Work work) {
    return [answer = std::move(answer), work = std::move(work)]() mutable {
        try {
            work(answer);
        } catch (...) {
            answer.fail();
        }
    };
}
}  // namespace job_answer_detail

// `work(answer)` as one job on the blocking pool; whatever escapes it fails the call.
template <class Work>
void answer_from_job(JobAnswer answer, Work work) {
    AsyncRuntime& runtime = answer.runtime();
    runtime.spawn_blocking(job_answer_detail::answering(std::move(answer), std::move(work)));
}

// The same on the task pool: for steps after the job that await pool jobs of their own.
template <class Work>
void answer_from_task(JobAnswer answer, Work work) {
    AsyncRuntime& runtime = answer.runtime();
    runtime.spawn(job_answer_detail::answering(std::move(answer), std::move(work)));
}

}  // namespace quenmarrow::shell
