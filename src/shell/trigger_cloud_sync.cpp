/*
 * Each call looks the scheduler up in the app's shared state anew, so a wake sent before it is
 * registered is dropped, not queued.
 */
#include "shell/trigger_cloud_sync.h"

#include "cloud/sync/cloud_sync_scheduler.h"

namespace quenmarrow::shell {

void trigger_cloud_sync(const AppHandle& app) {
    if (auto scheduler = app.state().get<cloud::sync::CloudSyncScheduler>()) scheduler->wake->notify_one();
}

void wake_cloud_sync_for_library_load(const AppHandle& app) {
    if (auto scheduler = app.state().get<cloud::sync::CloudSyncScheduler>()) scheduler->wake_for_library_load();
}

}  // namespace quenmarrow::shell
