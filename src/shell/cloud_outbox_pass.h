// The production OutboxPass: the outbox pass of the publishing side with the
// production clients. Start-up shares it unless another pass was shared first.
#pragma once

#include "shell/outbox_pass.h"

namespace quenmarrow::shell {

class CloudOutboxPass final : public OutboxPass {
public:
    Result<std::size_t> run_outbox(const std::shared_ptr<cloud::CloudAuth>& auth,
                                   const std::shared_ptr<service::QuenmarrowService>& service,
                                   bool retry_failed) override;
};

}  // namespace quenmarrow::shell
