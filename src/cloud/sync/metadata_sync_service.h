// MetadataSyncService: the library calls that the metadata side of the cloud
// sync makes, with the names, results and texts of the service's own
// operations. The records are the database's and the models' own, so this
// folder builds without the library service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/cloud_links.h"
#include "error/core_error.h"
#include "models/cloud_links.h"
#include "models/cloud_metadata.h"

namespace quenmarrow::cloud::sync {

class MetadataSyncService {
public:
    virtual ~MetadataSyncService() = default;

    // The same signature as the download's, so one override serves both.
    virtual Result<std::vector<database::LocalCloudLink>> local_cloud_links() = 0;
    virtual Result<void> remember_organization_roles(
        const std::vector<std::pair<std::string, models::OrganizationRole>>& roles) = 0;
    virtual Result<std::size_t> apply_personal_favorites(
        const std::vector<std::pair<std::string, bool>>& favorites) = 0;
    virtual Result<std::size_t> adopt_own_cloud_metadata(std::string_view skill_id,
                                                         std::int64_t cloud_metadata_version,
                                                         std::int64_t metadata_generation) = 0;
    virtual Result<models::CloudMetadataApplyResult> apply_cloud_metadata(
        const std::vector<models::CloudMetadataUpdate>& updates) = 0;
    virtual Result<void> open_metadata_conflicts(const std::vector<models::MetadataConflict>& conflicts) = 0;
};

}  // namespace quenmarrow::cloud::sync
