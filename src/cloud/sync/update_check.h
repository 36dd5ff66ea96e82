// The update check: every cloud-linked skill compared with the catalog that the
// signed-in account sees, the differences as one UpdateCheck, and the library
// kept in step with it (roles, reviews, metadata, favourites, sync times).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/blocking_job.h"
#include "cloud/catalog/catalog_http.h"
#include "cloud/catalog/loading.h"
#include "cloud/cloud_auth.h"
#include "cloud/download/download_request.h"
#include "cloud/sync/own_metadata_write.h"
#include "cloud/sync/task_failures.h"
#include "database/cloud_links.h"
#include "error/core_error.h"
#include "models/cloud_links.h"
#include "models/cloud_metadata.h"
#include "models/plan_operation_parts.h"

namespace quenmarrow::cloud::sync {

class SyncService;
class LinksReadAhead;

// One blocking step of the check, the update plans and the reviews, run on the
// calling thread; whatever escapes it is the failure of a job that did not finish.
template <class F>
auto blocking(F&& step) noexcept {
    return run_blocking_job(std::forward<F>(step), CoreError(std::string(kUpdateTaskFailed)));
}

struct SeenRevision {
    std::string skill_id;
    std::string revision_id;
    std::string content_hash;
    std::optional<std::int64_t> version;

    bool operator==(const SeenRevision&) const = default;
};

struct PendingUpdate {
    models::CloudUpdateItem item;
    download::DownloadRequest request;
    std::optional<std::string> pinned_revision_id;
    bool held = false;
    std::string hold_reason;  // "pinned" or "naming" when held
    // The declared-name change the user took in Review; never set by a check.
    std::optional<models::DeclaredNameChange> consented_name;
};

struct UpdateCheck {
    std::string checked_at;
    std::vector<SeenRevision> seen;
    std::vector<PendingUpdate> pending;
    std::vector<models::CloudMetadataUpdate> metadata_updates;
    std::vector<OwnMetadataWrite> own_writes;
    std::vector<models::MetadataConflict> conflicts;
    std::size_t metadata_applied = 0;
    std::size_t metadata_conflicts = 0;
    std::size_t favorites_changed = 0;
    std::size_t reviews_changed = 0;
};

inline constexpr std::string_view kSignInRequired = "desktop sign-in is required";
inline constexpr std::string_view kSignInRejected = "desktop sign-in was rejected";
inline constexpr std::string_view kCatalogUnavailable = "Cloud skill update could not load the cloud library";

// The catalog of the signed-in account; signed out is the first text.
Result<catalog::OrganizationCatalog> signed_in_catalog(const CloudAuth& auth,
                                                       const catalog::CatalogHttpHandle& catalog_http);

// Pure: no disk, no network. The counters stay zero.
UpdateCheck compare_links(const catalog::OrganizationCatalog& catalog,
                          const std::vector<database::LocalCloudLink>& links);

// Blocking, step by step; the first failure ends it and earlier writes stay.
// The links come from `ahead` when the caller started their read early.
Result<UpdateCheck> check_with_catalog(SyncService& service, const catalog::OrganizationCatalog& catalog,
                                       LinksReadAhead* ahead = nullptr);

}  // namespace quenmarrow::cloud::sync
