// ScriptedOutboxPass: an OutboxPass that answers a chosen result and counts
// its runs, with the retry flag of each.
#pragma once

#include <mutex>
#include <vector>

#include "shell/outbox_pass.h"

namespace quenmarrow::testing {

class ScriptedOutboxPass final : public shell::OutboxPass {
public:
    explicit ScriptedOutboxPass(Result<std::size_t> answer = std::size_t{0}) : answer_(std::move(answer)) {}

    Result<std::size_t> run_outbox(const std::shared_ptr<cloud::CloudAuth>&,
                                   const std::shared_ptr<service::QuenmarrowService>&,
                                   bool retry_failed) override {
        std::lock_guard lock(mutex_);
        retry_flags_.push_back(retry_failed);
        return answer_;
    }
    std::size_t runs() const {
        std::lock_guard lock(mutex_);
        return retry_flags_.size();
    }
    std::vector<bool> retry_flags() const {
        std::lock_guard lock(mutex_);
        return retry_flags_;
    }

private:
    mutable std::mutex mutex_;
    Result<std::size_t> answer_;
    std::vector<bool> retry_flags_;
};

}  // namespace quenmarrow::testing
