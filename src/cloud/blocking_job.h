// run_blocking_job: one blocking step of a cloud operation, run on the calling
// thread (the caller already is a blocking-pool worker). Whatever escapes the
// step is the failure of a job that did not complete: `failure`, or for the
// sign-in steps Unreachable.
#pragma once

#include <exception>
#include <expected>
#include <type_traits>

#include "cloud/cloud_auth_error.h"

namespace quenmarrow::cloud {

template <class F, class E>
auto run_blocking_job(F&& job, E failure) noexcept -> std::invoke_result_t<F> {
    try {
        return std::forward<F>(job)();
    } catch (...) {
        return std::unexpected(failure);
    }
}

template <class F>
auto run_blocking_job(F&& job) noexcept -> std::invoke_result_t<F> {
    return run_blocking_job(std::forward<F>(job), CloudAuthError::Unreachable);
}

}  // namespace quenmarrow::cloud
