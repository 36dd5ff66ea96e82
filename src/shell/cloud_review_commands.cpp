// Each call makes its own production clients and runs the operation as one
// job on the blocking pool. Only a success pushes events; it also starts a
// pass, which finishes an upload row that waited for this conflict.
#include "shell/cloud_review_commands.h"

#include "cloud/sync_service/resolve_metadata_conflict.h"
#include "service/quenmarrow_service.h"
#include "shell/events.h"
#include "shell/outbox_pass.h"
#include "shell/run_blocking.h"

namespace quenmarrow::shell {

namespace {

using Auth = std::shared_ptr<cloud::CloudAuth>;
using Service = std::shared_ptr<service::QuenmarrowService>;

CommandOutcome resolve_metadata_conflict(const AppHandle& app, Auth auth, Service service, std::string review_id,
                                         models::LocalChangeChoice choice) {
    cloud::catalog::CatalogHttpHandle catalog_http = std::make_shared<cloud::catalog::HttpCatalogClient>();
    cloud::upload::UploadHttpHandle upload_http = std::make_shared<cloud::upload::HttpUploadClient>();
    auto resolved = run_blocking<Result<void>>(app.runtime(), [=] {
        return cloud::sync::resolve_metadata_conflict_with(*auth, *service, catalog_http, upload_http, review_id,
                                                           choice);
    });
    if (!resolved) return std::unexpected(Rejection(CoreError(std::string(cloud::sync::kUpdateTaskFailed))));
    if (!*resolved) return std::unexpected(Rejection(resolved->error()));
    if (auto state = service->app_state())
        emit_inventory(app, std::move(*state), models::InventoryChangeReason::MetadataChanged);
    emit_current_reviews(app, *service);
    spawn_outbox_pass(app);
    return JsonText(nullptr);
}

}  // namespace

void register_cloud_review_commands(CommandRegistry& registry) {
    registry.add("resolve_metadata_conflict", &resolve_metadata_conflict);
}

}  // namespace quenmarrow::shell
