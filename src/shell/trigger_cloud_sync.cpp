#include "shell/trigger_cloud_sync.h"

#include "cloud/sync/cloud_sync_scheduler.h"

namespace quenmarrow::shell {

void trigger_cloud_sync(const AppHandle& app) {
    if (auto scheduler = app.state().get<cloud::sync::CloudSyncScheduler>()) scheduler->wake->notify_one();
}

}  // namespace quenmarrow::shell
