// Lookups of the pass in one loaded catalog: ids compared exactly.
#pragma once

#include <string_view>

#include "cloud/catalog/loading.h"

namespace quenmarrow::cloud::upload {

// Null when the catalog holds no organization with this id; otherwise a pointer into `catalog`,
// which must outlive it.
const catalog::OrganizationSkills* organization_in(const catalog::OrganizationCatalog& catalog,
                                                   std::string_view organization_id);
// With several personal organizations the earliest in the catalog wins; null when there is none.
const catalog::OrganizationSkills* first_personal_organization(const catalog::OrganizationCatalog& catalog);
const catalog::CloudSkill* skill_with_id(const catalog::OrganizationSkills& organization, std::string_view id);
const catalog::CloudSkill* skill_with_slug(const catalog::OrganizationSkills& organization, std::string_view slug);

}  // namespace quenmarrow::cloud::upload
