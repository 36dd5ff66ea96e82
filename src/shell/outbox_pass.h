// The background cloud outbox pass. spawn_outbox_pass posts one on the blocking
// pool (its uploads may take minutes); it finds CloudAuth, the service and the
// OutboxPass in shared state, and without any of them it ends quietly. Passes requested while one
// runs are coalesced by the pass itself.
#pragma once

#include <cstddef>
#include <memory>

#include "error/core_error.h"
#include "shell/app_handle.h"

namespace quenmarrow::cloud {
class CloudAuth;
}
namespace quenmarrow::service {
class QuenmarrowService;
}

namespace quenmarrow::shell {

// Shared as std::shared_ptr<OutboxPass>; start-up shares CloudOutboxPass unless a test shared one first.
class OutboxPass {
public:
    virtual ~OutboxPass() = default;
    // The number of outbox entries handled.
    virtual Result<std::size_t> run_outbox(const std::shared_ptr<cloud::CloudAuth>& auth,
                                           const std::shared_ptr<service::QuenmarrowService>& service,
                                           bool retry_failed) = 0;
};

// Returns at once. A failed pass prints "Quenmarrow cloud upload pass failed: {error}";
// a pass that handled entries pushes the state with the reason "cloud_upload".
void spawn_outbox_pass(const AppHandle& app);

}  // namespace quenmarrow::shell
