// Update reviews kept in step with the catalog: the pinned updates of a check,
// one update, a review bound to a chosen revision, and the rename guard of a
// reviewed update. Every staged candidate is discarded before returning.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "cloud/download/bundle_http.h"
#include "cloud/download/staging_steps.h"
#include "cloud/sync/sync_service.h"
#include "cloud/sync/update_check.h"

namespace quenmarrow::cloud::sync {

inline constexpr std::string_view kRenameWaits =
    "This update changes the skill's name, and a copy of it was changed here. Decide that copy in Review "
    "first "
    "(Keep mine or Take cloud version), then update.";

// Pinned updates only, one after another; a failure is one line on standard error.
std::size_t prepare_update_reviews(const download::Bearer& bearer, const download::BundleHttp& bundle_http,
                                   SyncService& service, const std::vector<PendingUpdate>& pending);
// True when the review was opened or refreshed.
Result<bool> prepare_update_review(SyncService& service, const download::Bearer& bearer,
                                   const download::BundleHttp& bundle_http, const PendingUpdate& update);
Result<void> renew_chosen_review(SyncService& service, const download::Bearer& bearer,
                                 const download::BundleHttp& bundle_http,
                                 const reviews::UpdateReviewRecord& record);
Result<void> rename_waits(SyncService& service, const reviews::UpdateReviewRecord& record);

}  // namespace quenmarrow::cloud::sync
