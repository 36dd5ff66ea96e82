// install_revision: one named revision of one cloud skill, checked against the
// live catalog and installed under that skill's install gate: a plain install
// is applied at once without a dialog, a reviewed decision is answered as an
// unconfirmed update plan.
#pragma once

#include <optional>
#include <string>

#include "cloud/catalog/catalog_http.h"
#include "cloud/cloud_auth.h"
#include "cloud/download/bundle_http.h"
#include "cloud/download/download_service.h"
#include "cloud/download/install_target.h"

namespace quenmarrow::cloud::download {

inline constexpr std::string_view kLibraryCopyChanged =
    "The library copy of this skill was changed on this computer. Decide it in Review first.";

Result<models::ChangePlan> install_revision(const CloudAuth& auth, CloudDownloadService& service,
                                            const catalog::CatalogHttpHandle& catalog_http,
                                            const BundleHttpHandle& bundle_http,
                                            const RevisionInstall& install,
                                            const std::optional<ForcedPlacement>& decision);

// The review flows' entry: install_revision with the decision, unchanged.
Result<models::ChangePlan> prepare_reviewed_revision_with(
    const CloudAuth& auth, CloudDownloadService& service, const catalog::CatalogHttpHandle& catalog_http,
    const BundleHttpHandle& bundle_http, const RevisionInstall& install, const ForcedPlacement& decision);

}  // namespace quenmarrow::cloud::download
