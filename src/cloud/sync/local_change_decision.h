// Deciding a local change of a cloud-linked skill: keep the edit, or take the
// cloud version, bound to the reviewed state; a take whose review no longer
// matches the installed revision goes through the cloud only when the cloud
// still offers what the review showed.
#pragma once

#include <string_view>

#include "cloud/catalog/catalog_http.h"
#include "cloud/cloud_auth.h"
#include "cloud/download/bundle_http.h"
#include "cloud/sync/sync_service.h"
#include "models/change_plan.h"
#include "models/cloud_links.h"

namespace quenmarrow::cloud::sync {

Result<models::ChangePlan> resolve_local_change_with(const CloudAuth& auth, SyncService& service,
                                                     const catalog::CatalogHttpHandle& catalog_http,
                                                     const download::BundleHttpHandle& bundle_http,
                                                     std::string_view review_id, std::string_view review_token,
                                                     models::LocalChangeChoice choice);

}  // namespace quenmarrow::cloud::sync
