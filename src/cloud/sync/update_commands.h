// The update check and apply commands' work, apart from the shell: a check with
// the counts that decide its events, the choice of those events (pure), and an
// update plan for the user's selection. The shell runs each as one blocking
// job and answers from it.
#pragma once

#include <cstddef>
#include <optional>

#include "cloud/catalog/catalog_http.h"
#include "cloud/cloud_auth.h"
#include "cloud/download/app_events.h"
#include "cloud/download/bundle_http.h"
#include "cloud/sync/sync_service.h"
#include "models/change_plan.h"
#include "models/cloud_links.h"
#include "models/documents.h"

namespace quenmarrow::cloud::sync {

struct CountedCheck {
    models::CloudUpdateSummary summary;
    std::size_t metadata_applied = 0;
    std::size_t favorites_changed = 0;
    std::size_t metadata_conflicts = 0;
    std::size_t reviews_changed = 0;
    std::size_t reviews_prepared = 0;  // update reviews opened or refreshed
};

// Library, catalog, check, pinned reviews, open local changes; the first failure ends it.
Result<CountedCheck> check_cloud_updates_counted(const CloudAuth& auth, SyncService& service,
                                                 const catalog::CatalogHttpHandle& catalog_http,
                                                 const download::BundleHttp& bundle_http);

models::CloudUpdateSummary summary_of(CountedCheck counted);

// What a finished check announces: the inventory with its reason, then the reviews.
struct CheckEvents {
    std::optional<models::InventoryChangeReason> inventory;
    bool reviews = false;

    bool operator==(const CheckEvents&) const = default;
};
CheckEvents check_events(const CountedCheck& counted);

// Pushes the chosen events; a failed read leaves out its own event only.
void publish_check_events(download::AppEvents& events, download::CloudDownloadService& service,
                          const CheckEvents& chosen);
// The review list, when it can be read.
void publish_reviews(download::AppEvents& events, download::CloudDownloadService& service);

// Library, catalog, check, selection, then the plan without a reviewed decision.
Result<models::ChangePlan> apply_cloud_updates_with(const CloudAuth& auth, SyncService& service,
                                                    const models::CloudUpdateSelection& selection,
                                                    const catalog::CatalogHttpHandle& catalog_http,
                                                    const download::BundleHttp& bundle_http);

}  // namespace quenmarrow::cloud::sync
