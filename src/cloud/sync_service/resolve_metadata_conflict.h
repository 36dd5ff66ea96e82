// The user's decision on a "metadata_conflict" review: take the cloud's
// metadata, or push the local metadata over it. A resolved conflict whose
// upload row waited as "conflict" gets that row queued again, so the next
// pass finishes it.
#pragma once

#include <string_view>

#include "cloud/catalog/catalog_http.h"
#include "cloud/cloud_auth.h"
#include "cloud/sync/task_failures.h"
#include "cloud/upload/upload_http.h"
#include "error/core_error.h"
#include "models/cloud_links.h"
#include "service/quenmarrow_service.h"

namespace quenmarrow::cloud::sync {

// Runs on a blocking-pool thread; its steps run there one after the other.
Result<void> resolve_metadata_conflict_with(const CloudAuth& auth, service::QuenmarrowService& service,
                                            const catalog::CatalogHttpHandle& catalog_http,
                                            const upload::UploadHttpHandle& upload_http, std::string_view review_id,
                                            models::LocalChangeChoice choice);

}  // namespace quenmarrow::cloud::sync
