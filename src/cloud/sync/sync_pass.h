// One pass of the background sync loop: library, sign-in, settings, catalog,
// update check, pinned reviews, then (automatic updates on) one update plan
// confirmed without a dialog; and the pass's report, a line on standard error
// for a failed pass, the inventory for an outcome with a reason, the reviews
// always. Blocking steps run on the calling thread, the loop's own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/catalog/catalog_http.h"
#include "cloud/catalog/loading.h"
#include "cloud/cloud_auth.h"
#include "cloud/download/app_events.h"
#include "cloud/download/bundle_http.h"
#include "cloud/sync/auto_update_outcome.h"
#include "cloud/sync/sync_loop.h"
#include "cloud/sync/sync_service.h"
#include "cloud/sync/update_check.h"

namespace quenmarrow::cloud::sync {

// Reached with the prepared plan, before its confirmation.
inline constexpr std::string_view kPassPreparedPoint = "sync_pass.prepared";

// How an automatic apply ended. A failed one keeps its plan and error text,
// which the pass reports only through its event.
struct AutomaticUpdate {
    AutoUpdateOutcome outcome = AutoUpdateOutcome::Unchanged;
    std::string plan_id;
    std::string error;
};

// The plan for the remaining updates, then its confirmation; an error of the
// plan step fails the pass, an error of the apply is the Failed outcome.
Result<AutomaticUpdate> run_automatic_update(SyncService& service, const std::vector<PendingUpdate>& updates,
                                             const catalog::OrganizationCatalog& catalog,
                                             const download::BundleHttp& bundle_http);

// One pass. No CloudAuth or no service ends it as NoLibrary.
PassResult auto_update_tick_with(const CloudAuth* auth, SyncService* service,
                                 const catalog::CatalogHttpHandle& catalog_http,
                                 const download::BundleHttp& bundle_http);

// The line a failed pass prints, newline included.
std::string failed_pass_line(std::string_view error);

// The stderr line, then the inventory (with a reason), then the reviews; a
// failed read skips only its own event. Without events or a service only the line.
void report_pass(download::AppEvents* events, download::CloudDownloadService* service, const PassResult& pass);

}  // namespace quenmarrow::cloud::sync
