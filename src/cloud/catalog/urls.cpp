/*
 * Builds the catalog's request addresses by plain joining. Nothing is escaped, so the origin must
 * have no trailing slash and the ids must already be fit for a path; revisions_url extends
 * skills_url.
 */
#include "cloud/catalog/get_json.h"

namespace quenmarrow::cloud::catalog {

std::string organizations_url(std::string_view origin) {
    return std::string(origin) + "/v1/me/organizations";
}

std::string skills_url(std::string_view origin, std::string_view organization_id) {
    return std::string(origin) + "/v1/organizations/" + std::string(organization_id) + "/skills";
}

std::string revisions_url(std::string_view origin, std::string_view organization_id,
                          std::string_view skill_segment) {
    return skills_url(origin, organization_id) + "/" + std::string(skill_segment) + "/revisions";
}

}  // namespace quenmarrow::cloud::catalog
