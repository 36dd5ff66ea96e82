// LibraryMetadataSyncService: the metadata side of the cloud sync made on the
// one QuenmarrowService. Open for the update check's service to build on.
#pragma once

#include <memory>

#include "cloud/sync/metadata_sync_service.h"
#include "service/quenmarrow_service.h"

namespace quenmarrow::cloud::sync {

// The base is virtual so that a class joining this one with another child of MetadataSyncService
// holds a single copy of it. The most derived class then constructs that base.
class LibraryMetadataSyncService : public virtual MetadataSyncService {
public:
    // Explicit, so a bare service pointer does not silently turn into a sync service.
    explicit LibraryMetadataSyncService(std::shared_ptr<service::QuenmarrowService> service);

    Result<std::vector<database::LocalCloudLink>> local_cloud_links() override;
    Result<void> remember_organization_roles(
        const std::vector<std::pair<std::string, models::OrganizationRole>>& roles) override;
    Result<std::size_t> apply_personal_favorites(const std::vector<std::pair<std::string, bool>>& favorites) override;
    Result<std::size_t> adopt_own_cloud_metadata(std::string_view skill_id, std::int64_t cloud_metadata_version,
                                                 std::int64_t metadata_generation) override;
    Result<models::CloudMetadataApplyResult> apply_cloud_metadata(
        const std::vector<models::CloudMetadataUpdate>& updates) override;
    Result<void> open_metadata_conflicts(const std::vector<models::MetadataConflict>& conflicts) override;

protected:
    // Lets a derived class reach the same service without a second pointer. The reference is to
    // the member itself, so code that may outlive this object should copy the pointer.
    const std::shared_ptr<service::QuenmarrowService>& library_service() const { return service_; }

private:
    // Private, so derived classes can read the pointer through library_service() but not replace
    // it.
    std::shared_ptr<service::QuenmarrowService> service_;
};

}  // namespace quenmarrow::cloud::sync
