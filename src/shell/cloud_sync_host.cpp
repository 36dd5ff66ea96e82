/*
 * Connects the sync loop to the application's shared state through three callbacks, each of which
 * locks a weak handle when it is called and answers null once the application is gone. Starting
 * the loop builds this host with the default wait and puts the scheduler into the same shared
 * state that the callbacks read.
 */
#include "shell/cloud_sync_host.h"

#include "cloud/cloud_auth.h"
#include "cloud/sync/cloud_sync_scheduler.h"
#include "cloud/sync/sync_pass_host.h"
#include "cloud/sync_service/library_sync_service.h"
#include "service/quenmarrow_service.h"
#include "shell/shell_app_events.h"

namespace quenmarrow::shell {

cloud::sync::SyncLoopHost cloud_sync_host(const AppHandle& app, cloud::sync::SyncWait wait) {
    const WeakAppHandle weak(app);
    cloud::sync::SyncPassSources sources;
    sources.auth = [weak]() -> std::shared_ptr<const cloud::CloudAuth> {
        auto live = weak.lock();
        return live ? live->state().get<cloud::CloudAuth>() : nullptr;
    };
    // Every call wraps the one shared service in a new LibrarySyncService, so wrappers differ
    // between calls while the library behind them stays the same.
    sources.service = [weak]() -> std::shared_ptr<cloud::sync::SyncService> {
        auto live = weak.lock();
        auto service = live ? live->state().get<service::QuenmarrowService>() : nullptr;
        if (!service) return nullptr;
        return std::make_shared<cloud::sync::LibrarySyncService>(std::move(service));
    };
    sources.events = [weak]() -> std::shared_ptr<cloud::download::AppEvents> {
        auto live = weak.lock();
        if (!live) return nullptr;
        return std::make_shared<ShellAppEvents>(std::move(*live));
    };
    sources.wait = std::move(wait);
    return cloud::sync::sync_pass_host(std::move(sources));
}

void start_cloud_sync(const AppHandle& app) {
    if (app.state().get<cloud::sync::CloudSyncScheduler>()) return;
    app.state().manage(
        std::make_shared<cloud::sync::CloudSyncScheduler>(cloud::sync::CloudSyncScheduler::start(cloud_sync_host(app))));
}

}  // namespace quenmarrow::shell
