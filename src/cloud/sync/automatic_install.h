// Automatic install: one newer revision of one downloaded cloud skill,
// installed without a dialog when nothing speaks against it. It never
// downgrades, never touches a pinned skill or an edited copy, installs only
// the revision and hash the caller named, and confirms only while the skill's
// link still looks as it did when the plan was made.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/catalog/bodies.h"
#include "cloud/catalog/catalog_http.h"
#include "cloud/catalog/loading.h"
#include "cloud/cloud_auth.h"
#include "cloud/download/bundle_http.h"
#include "cloud/download/install_target.h"
#include "cloud/sync/sync_service.h"
#include "cloud/sync/update_plans.h"
#include "models/automatic_install.h"
#include "models/documents.h"
#include "staging/cloud_import.h"

namespace quenmarrow::cloud::sync {

// Reached with a prepared plan, before its skill is marked and confirmed.
inline constexpr std::string_view kAutomaticInstallPrepared = "automatic_install.prepared";

// The request as the command validated it (ids normalised, hash in lower case).
using AutomaticInstallRequest = download::RevisionInstall;

// One blocking job; the gate is held for all of it. A job that does not end
// answers "Cloud skill update task failed".
Result<models::AutomaticInstallOutcome> automatic_install_with(SyncService& service,
                                                               const catalog::CatalogHttpHandle& catalog_http,
                                                               const download::BundleHttp& bundle_http,
                                                               const catalog::OrganizationCatalog& catalog,
                                                               staging::CloudInstallGate& gate,
                                                               const AutomaticInstallRequest& request);

// The version of the installed content: the highest version among the skill's
// revisions (looked up by its slug) that carry the downloaded hash. None
// without a downloaded hash or without such a revision.
Result<std::optional<std::int64_t>> installed_revision_version(
    std::string_view api_origin, std::string_view access_token,
    const catalog::CatalogHttpHandle& catalog_http, std::string_view organization_id,
    const catalog::CloudSkill& skill, const std::optional<std::string>& downloaded_hash);

// The command's work: the target checked ("Cloud skill update target is
// invalid"), a configured library, the automatic-update setting (off:
// skipped, signed in or not), the signed-in catalog, then the install under
// the skill's gate. Blocking.
Result<models::AutomaticInstallOutcome> cloud_automatic_install_with(
    const CloudAuth& auth, SyncService& service, const catalog::CatalogHttpHandle& catalog_http,
    const download::BundleHttp& bundle_http, const AutomaticInstallRequest& target);

// The inventory reason the command pushes for an outcome.
models::InventoryChangeReason inventory_reason_of(models::AutomaticInstallOutcome outcome);

}  // namespace quenmarrow::cloud::sync
