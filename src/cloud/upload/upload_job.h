// One blocking step of the outbox pass or of a metadata push, run inline on
// the blocking-pool thread that runs the whole pass. Whatever escapes the step
// fails it with "Cloud upload task failed".
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "cloud/blocking_job.h"
#include "error/core_error.h"

namespace quenmarrow::cloud::upload {

inline constexpr std::string_view kUploadTaskFailed = "Cloud upload task failed";

template <class F>
auto upload_job(F&& step) {
    return run_blocking_job(std::forward<F>(step), CoreError(std::string(kUploadTaskFailed)));
}

}  // namespace quenmarrow::cloud::upload
