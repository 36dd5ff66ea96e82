// Setup steps of the library service, in their fixed order.
#include "shell/library_startup.h"

#include <cstdio>

#include "cloud/cloud_auth.h"
#include "cloud/sync_bridge/catalog_cache.h"
#include "fsops/library_layout.h"
#include "service/path_guards.h"
#include "shell/cloud_outbox_pass.h"
#include "shell/cloud_sync_host.h"
#include "shell/events.h"
#include "shell/local_import_preparer.h"
#include "shell/outbox_pass.h"

namespace quenmarrow::shell {

namespace {

// A library made before it had an "Incoming" folder gets one; a failure only costs that folder.
Result<void> ensure_incoming_folder(service::QuenmarrowService& service) {
    const auto root = QM_TRY(service.library_root());
    if (!root) return {};
    return fsops::ensure_library_folder(*root, {"Incoming"}, std::nullopt);
}

}  // namespace

Result<void> start_library_services(const AppHandle& app, const std::filesystem::path& settings_path) {
    return start_library_service(app, service::QuenmarrowService::create(settings_path));
}

Result<void> start_library_service(const AppHandle& app,
                                   std::shared_ptr<service::QuenmarrowService> service) {
    // The service lives in the shared state: a strong handle here would keep both alive for ever.
    QM_TRY(service->set_event_callback([weak = WeakAppHandle(app)](const service::WatchUpdate& update) {
        if (auto live = weak.lock()) on_service_event(*live, update);
    }));
    if (auto restored = service->restore_folder_access(); !restored) {
        std::fprintf(stderr, "Quenmarrow folder authorization needs attention: %s\n",
                     restored.error().message().c_str());
    } else {
        QM_TRY(service->recover_interrupted_plans());
        if (auto incoming = ensure_incoming_folder(*service); !incoming)
            std::fprintf(stderr, "Quenmarrow could not create the library's Incoming folder: %s\n",
                         incoming.error().message().c_str());
        if (auto started = service->start_watchers(); !started)
            std::fprintf(stderr, "Quenmarrow watcher initialization failed: %s\n",
                         started.error().message().c_str());
    }
    app.state().manage<LocalImportPreparer>(std::make_shared<ServiceLocalImportPreparer>(service));
    // Beside settings.json; nothing is made on disk until an account's cache opens.
    app.state().manage(std::make_shared<cloud::sync_bridge::CatalogCache>(service->settings_path().parent_path() /
                                                                          "catalog-cache"));
    // The cloud commands find this CloudAuth and make no other; a confirmation without it would be refused.
    app.state().manage(std::make_shared<cloud::CloudAuth>(cloud::CloudAuth::from_build_environment()));
    app.state().manage(std::move(service));
    // A pass shared earlier (a test's) stays.
    app.state().manage<OutboxPass>(std::make_shared<CloudOutboxPass>());
    spawn_outbox_pass(app);
    start_cloud_sync(app);
    return {};
}

StartupSteps library_startup_steps() {
    StartupSteps steps;
    steps.validated_test_root = [] { return service::validated_test_root(); };
    steps.start_services = [](const AppHandle& app, const std::filesystem::path& settings_path) {
        return start_library_services(app, settings_path);
    };
    return steps;
}

}  // namespace quenmarrow::shell
