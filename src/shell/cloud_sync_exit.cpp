/*
 * Each step works on whatever the shared state holds: without a scheduler the wait still happens,
 * and without a service the call returns at once.
 */
#include "shell/cloud_sync_exit.h"

#include "cloud/sync/cloud_sync_scheduler.h"
#include "service/quenmarrow_service.h"

namespace quenmarrow::shell {

void cloud_sync_exit(const AppHandle& app, std::chrono::milliseconds cap) {
    if (auto scheduler = app.state().get<cloud::sync::CloudSyncScheduler>()) scheduler->request_stop();
    auto service = app.state().get<service::QuenmarrowService>();
    if (!service) return;
    service->hold_library_changes().wait_for(cap);
}

}  // namespace quenmarrow::shell
