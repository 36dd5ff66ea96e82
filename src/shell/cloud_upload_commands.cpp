// The pass runs on the blocking pool through the shared OutboxPass, so a pass
// already running takes this request as its next iteration and the call
// answers at once.
#include "shell/cloud_upload_commands.h"

#include "cloud/cloud_auth.h"
#include "service/quenmarrow_service.h"
#include "shell/cloud_outbox_pass.h"
#include "shell/events.h"
#include "shell/run_blocking.h"

namespace quenmarrow::shell {

namespace {

using Auth = std::shared_ptr<cloud::CloudAuth>;
using Service = std::shared_ptr<service::QuenmarrowService>;

CommandOutcome retry_cloud_uploads(const AppHandle& app, Auth auth, Service service) {
    std::shared_ptr<OutboxPass> pass = app.state().get<OutboxPass>();
    if (!pass) pass = std::make_shared<CloudOutboxPass>();
    auto ran = run_blocking<Result<std::size_t>>(app.runtime(),
                                                [pass, auth, service] { return pass->run_outbox(auth, service, true); });
    if (!ran) return std::unexpected(Rejection(CoreError("Cloud upload task failed")));
    if (!*ran) return std::unexpected(Rejection(ran->error()));
    auto state = service->app_state();
    if (!state) return std::unexpected(Rejection(state.error()));
    emit_inventory(app, *state, models::InventoryChangeReason::CloudUpload);
    return answer_record(*state);
}

}  // namespace

void register_cloud_upload_commands(CommandRegistry& registry) {
    registry.add("retry_cloud_uploads", &retry_cloud_uploads);
}

}  // namespace quenmarrow::shell
