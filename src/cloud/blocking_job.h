// run_blocking_job: one blocking step of a sign-in operation, run on the
// calling thread (the caller already is a blocking-pool worker). Whatever
// escapes the step is the failure of a job that did not complete.
#pragma once

#include <exception>
#include <type_traits>

#include "cloud/cloud_auth_error.h"

namespace quenmarrow::cloud {

template <class F>
auto run_blocking_job(F&& job) noexcept -> std::invoke_result_t<F> {
    try {
        return std::forward<F>(job)();
    } catch (...) {
        return auth_fail(CloudAuthError::Unreachable);
    }
}

}  // namespace quenmarrow::cloud
