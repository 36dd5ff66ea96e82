// Applying a reviewed cloud update: every step the review relied on is
// re-checked in turn, the review renewed where the cloud or the copies moved
// on, and only then is the update plan prepared and bound to the review.
#pragma once

#include <string_view>

#include "cloud/catalog/catalog_http.h"
#include "cloud/cloud_auth.h"
#include "cloud/download/bundle_http.h"
#include "cloud/sync/sync_service.h"
#include "models/change_plan.h"
#include "models/update_consent.h"

namespace quenmarrow::cloud::sync {

Result<models::ChangePlan> apply_update_review_with(const CloudAuth& auth, SyncService& service,
                                                    const catalog::CatalogHttpHandle& catalog_http,
                                                    const download::BundleHttpHandle& bundle_http,
                                                    std::string_view review_id,
                                                    const models::UpdateConsent& consent);

}  // namespace quenmarrow::cloud::sync
