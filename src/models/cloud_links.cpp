// Lenient readers of the stored cloud link columns.
#include "models/cloud_links.h"

namespace quenmarrow::models {

OrganizationKind organization_kind_from_stored(std::string_view text) {
    return text == "team" ? OrganizationKind::Team : OrganizationKind::Personal;
}

std::optional<OrganizationRole> organization_role_from_stored(std::string_view text) {
    return json::enum_from_text<OrganizationRole>(text);
}

}  // namespace quenmarrow::models
