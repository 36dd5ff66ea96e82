// answer_from_blocking_pool: a body's whole work as one job on the runtime's
// blocking pool, which answers the call; the task thread that ran the body is
// free at once. A job the runtime drops (it stopped) still answers: the handle
// goes with it and rejects.
#pragma once

#include <memory>
#include <utility>

#include "shell/answer_later.h"

namespace quenmarrow::shell {

template <class Work>
void answer_from_blocking_pool(AnswerLater later, Work work) {
    std::shared_ptr<AnswerLater> shared = std::move(later).share();
    AsyncRuntime& runtime = shared->runtime();
    runtime.spawn_blocking([shared, work = std::move(work)]() mutable { shared->answer(work()); });
}

}  // namespace quenmarrow::shell
