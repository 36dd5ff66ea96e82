// The uploads a confirmed change plan gives the cloud: the links are read and
// the rows written as two jobs on the blocking pool, one after the other, so
// the command's task never does file or database work itself.
#pragma once

#include <memory>

#include "error/core_error.h"
#include "models/change_plan.h"
#include "shell/app_handle.h"

namespace quenmarrow::cloud {
class CloudAuth;
}
namespace quenmarrow::service {
class QuenmarrowService;
}

namespace quenmarrow::shell {

// Whether any upload was queued. A job that throws or is dropped fails with "Cloud upload task failed".
Result<bool> queue_after_confirm(const AppHandle& app, const std::shared_ptr<cloud::CloudAuth>& auth,
                                 const std::shared_ptr<service::QuenmarrowService>& service,
                                 const models::ChangePlan& plan);

}  // namespace quenmarrow::shell
