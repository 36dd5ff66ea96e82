// library_from_catalog: the read-only cloud library, an AppState built from a
// loaded catalog and the local cloud links. Values that cannot be used are
// dropped without a message.
#pragma once

#include <vector>

#include "cloud/catalog/loading.h"
#include "database/cloud_links.h"
#include "models/library_state.h"

namespace quenmarrow::cloud::catalog {

inline constexpr std::string_view kUnknownPublisher = "Unknown Publisher";
inline constexpr std::string_view kCloudCatalogEvidence = "Cloud catalog";

models::AppState library_from_catalog(const OrganizationCatalog& catalog,
                                      const std::vector<database::LocalCloudLink>& links);

}  // namespace quenmarrow::cloud::catalog
