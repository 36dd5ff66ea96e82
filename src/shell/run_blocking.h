// run_blocking: one job on the runtime's blocking pool, awaited by the calling
// task. A job that throws, or that the runtime drops because it stopped (its
// promise is then broken), answers the failure's text instead, so no wait can
// hang.
#pragma once

#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "shell/async_runtime.h"

namespace quenmarrow::shell {

// The job's value, or why the job did not complete.
template <class T>
std::expected<T, std::string> run_blocking(AsyncRuntime& runtime, std::function<T()> job) {
    std::future<T> done;
    {
        auto promise = std::make_shared<std::promise<T>>();
        done = promise->get_future();
        // Only the posted job holds the promise: dropping the job breaks it.
        runtime.spawn_blocking([promise = std::move(promise), job = std::move(job)] {
            try {
                promise->set_value(job());
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
    }
    try {
        return done.get();
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    } catch (...) {
        return std::unexpected(std::string("unknown failure"));
    }
}

}  // namespace quenmarrow::shell
