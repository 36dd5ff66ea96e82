/*
 * Builds the loop's callbacks over one shared, unchanging copy of the sources, after filling in
 * default HTTP clients where no getter was given. Each callback calls the getters again and keeps
 * what they return only until it ends. The auth, service and events getters have no default and
 * must be set, since calling an empty std::function throws.
 */
#include "cloud/sync/sync_pass_host.h"

#include "cloud/sync/sync_pass.h"

namespace quenmarrow::cloud::sync {

SyncLoopHost sync_pass_host(SyncPassSources sources) {
    if (!sources.catalog_http)
        sources.catalog_http = [] { return std::make_shared<catalog::HttpCatalogClient>(); };
    if (!sources.bundle_http)
        sources.bundle_http = [] { return std::make_shared<download::HttpBundleClient>(); };
    auto shared = std::make_shared<const SyncPassSources>(std::move(sources));

    SyncLoopHost host;
    host.run_pass = [shared] {
        // Held in locals for the whole pass, because auto_update_tick_with gets plain pointers and
        // a reference that do not keep the objects alive.
        const auto auth = shared->auth();
        const auto service = shared->service();
        const auto bundle_http = shared->bundle_http();
        return auto_update_tick_with(auth.get(), service.get(), shared->catalog_http(), *bundle_http);
    };
    host.report_pass = [shared](const PassResult& pass) {
        const auto service = shared->service();
        const auto events = shared->events();
        report_pass(events.get(), service.get(), pass);
    };
    host.read_settings = [shared]() -> Result<std::optional<models::Settings>> {
        const auto service = shared->service();
        // An error rather than an empty result: the loop then waits 900 s, whereas an empty result
        // would mean that no settings file exists.
        if (!service) return fail(std::string(kUpdateTaskFailed));
        return service->read_settings();
    };
    host.wait = shared->wait;
    return host;
}

}  // namespace quenmarrow::cloud::sync
