// prepare_cloud_download_with: a user's choice of cloud skills turned into one
// import plan, and publish_after_preparation, the two events the command
// pushes whatever the preparation's outcome.
#pragma once

#include <string>
#include <vector>

#include "cloud/catalog/catalog_http.h"
#include "cloud/catalog/loading.h"
#include "cloud/cloud_auth.h"
#include "cloud/download/app_events.h"
#include "cloud/download/bundle_http.h"
#include "cloud/download/download_service.h"

namespace quenmarrow::cloud::download {

Result<models::ChangePlan> prepare_cloud_download_with(const CloudAuth& auth, CloudDownloadService& service,
                                                       const std::vector<std::string>& cloud_skill_ids,
                                                       const catalog::CatalogHttpHandle& catalog_http,
                                                       const BundleHttpHandle& bundle_http);

void publish_after_preparation(AppEvents& events, CloudDownloadService& service);

// The catalog of the signed-in account, with the download texts for its failures.
Result<catalog::OrganizationCatalog> catalog_for_download(const catalog::CatalogHttpHandle& http,
                                                          const CloudAuth& auth);
// "Choose a Quenmarrow Library first" when none is configured.
Result<std::filesystem::path> library_for_download(CloudDownloadService& service);

}  // namespace quenmarrow::cloud::download
