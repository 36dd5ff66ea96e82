// The loop's host over real passes: what a pass needs is fetched afresh for
// each one, so the loop holds nothing of the application between passes (and
// a getter finding the application gone gives nothing, which ends the pass as
// NoLibrary).
#pragma once

#include <functional>
#include <memory>

#include "cloud/catalog/catalog_http.h"
#include "cloud/cloud_auth.h"
#include "cloud/download/app_events.h"
#include "cloud/download/bundle_http.h"
#include "cloud/sync/sync_loop.h"
#include "cloud/sync/sync_service.h"

namespace quenmarrow::cloud::sync {

struct SyncPassSources {
    std::function<std::shared_ptr<const CloudAuth>()> auth;
    std::function<std::shared_ptr<SyncService>()> service;
    std::function<std::shared_ptr<download::AppEvents>()> events;
    // Fresh production clients by default; they hold no state.
    std::function<catalog::CatalogHttpHandle()> catalog_http;
    std::function<download::BundleHttpHandle()> bundle_http;
    SyncWait wait = wait_for_wake;
};

SyncLoopHost sync_pass_host(SyncPassSources sources);

}  // namespace quenmarrow::cloud::sync
