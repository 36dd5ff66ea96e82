/*
 * Carries out the metadata calls of the sync by passing each one unchanged to a single shared
 * service and returning that service's Result as it came. It adds no lock, retry or translation,
 * so errors and counts mean what the service makes them mean.
 */
#include "cloud/sync_service/library_metadata_sync_service.h"

namespace quenmarrow::cloud::sync {

// Takes a share of the service, which keeps it alive as long as this object. The pointer is not
// tested, so it must not be null: every method dereferences it.
LibraryMetadataSyncService::LibraryMetadataSyncService(std::shared_ptr<service::QuenmarrowService> service)
    : service_(std::move(service)) {}

Result<std::vector<database::LocalCloudLink>> LibraryMetadataSyncService::local_cloud_links() {
    return service_->local_cloud_links();
}

Result<void> LibraryMetadataSyncService::remember_organization_roles(
    const std::vector<std::pair<std::string, models::OrganizationRole>>& roles) {
    return service_->remember_organization_roles(roles);
}

Result<std::size_t> LibraryMetadataSyncService::apply_personal_favorites(
    const std::vector<std::pair<std::string, bool>>& favorites) {
    return service_->apply_personal_favorites(favorites);
}

// Both numbers have the same type, so the compiler would not notice a swap; the cloud version goes
// first and the generation second.
Result<std::size_t> LibraryMetadataSyncService::adopt_own_cloud_metadata(std::string_view skill_id,
                                                                         std::int64_t cloud_metadata_version,
                                                                         std::int64_t metadata_generation) {
    return service_->adopt_own_cloud_metadata(skill_id, cloud_metadata_version, metadata_generation);
}

Result<models::CloudMetadataApplyResult> LibraryMetadataSyncService::apply_cloud_metadata(
    const std::vector<models::CloudMetadataUpdate>& updates) {
    return service_->apply_cloud_metadata(updates);
}

Result<void> LibraryMetadataSyncService::open_metadata_conflicts(
    const std::vector<models::MetadataConflict>& conflicts) {
    return service_->open_metadata_conflicts(conflicts);
}

}  // namespace quenmarrow::cloud::sync
