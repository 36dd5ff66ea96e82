#include "cloud/sync/links_read_ahead.h"

#include "cloud/sync/sync_service.h"
#include "cloud/sync/update_check.h"

namespace quenmarrow::cloud::sync {

LinksReadAhead::LinksReadAhead(SyncService& service, bool start) : service_(service) {
    if (!start) return;
    try {
        read_ = std::async(std::launch::async, [&service] { return service.local_cloud_links(); });
    } catch (const std::exception&) {
        // No thread to spare: the check reads them at its step.
    }
}

LinksReadAhead::~LinksReadAhead() {
    if (read_.valid()) read_.wait();
}

Result<std::vector<database::LocalCloudLink>> LinksReadAhead::take(const OrganizationRoles& stored) {
    auto read_in_place = [this] { return blocking([&] { return service_.local_cloud_links(); }); };
    if (!read_.valid()) return read_in_place();
    auto early = blocking([&] { return read_.get(); });
    if (!early) return read_in_place();
    // Storing the roles sets each listed organization's role on all its links,
    // in the list's order.
    for (auto& link : *early)
        for (const auto& [organization_id, role] : stored)
            if (link.organization_id == organization_id) link.organization_role = role;
    return early;
}

}  // namespace quenmarrow::cloud::sync
