// The per-skill install gates: one per organization and cloud skill for the
// life of the service, so two installs of one cloud skill never interleave.
#include "service/quenmarrow_service.h"

namespace quenmarrow::service {

std::shared_ptr<staging::CloudInstallGate> QuenmarrowService::cloud_install_gate(
    std::string_view organization_id, std::string_view cloud_skill_id) {
    std::string key(organization_id);
    key += '\x1f';
    key.append(cloud_skill_id);
    std::lock_guard lock(cloud_install_gates_.mutex);
    auto& gate = cloud_install_gates_.value[key];
    if (!gate) gate = std::make_shared<staging::CloudInstallGate>();
    return gate;
}

}  // namespace quenmarrow::service
