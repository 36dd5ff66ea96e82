/*
 * Forwards the outbox pass to the upload side in one call, handing back its count or error
 * unchanged and keeping no state between passes.
 */
#include "shell/cloud_outbox_pass.h"

#include "cloud/upload/run_outbox.h"

namespace quenmarrow::shell {

Result<std::size_t> CloudOutboxPass::run_outbox(const std::shared_ptr<cloud::CloudAuth>& auth,
                                                const std::shared_ptr<service::QuenmarrowService>& service,
                                                bool retry_failed) {
    return cloud::upload::run_outbox(*auth, service, retry_failed);
}

}  // namespace quenmarrow::shell
