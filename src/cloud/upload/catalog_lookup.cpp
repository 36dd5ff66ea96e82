/*
 * Linear searches over one loaded catalog. Each lookup hands its own predicate to a shared helper
 * that returns the first match in catalog order, or null. The results point into the catalog
 * passed in, so they are valid only while it lives unmodified.
 */
#include "cloud/upload/catalog_lookup.h"

#include <algorithm>

namespace quenmarrow::cloud::upload {

namespace {

template <class Range, class Pred>
auto* first_of(const Range& range, Pred pred) {
    auto found = std::find_if(range.begin(), range.end(), pred);
    // `&*found` turns the iterator into an address inside the range; a temporary range would leave
    // it dangling.
    return found == range.end() ? nullptr : &*found;
}

}  // namespace

const catalog::OrganizationSkills* organization_in(const catalog::OrganizationCatalog& catalog,
                                                   std::string_view organization_id) {
    return first_of(catalog.organizations,
                    [&](const auto& each) { return each.organization.id == organization_id; });
}

const catalog::OrganizationSkills* first_personal_organization(const catalog::OrganizationCatalog& catalog) {
    return first_of(catalog.organizations, [](const auto& each) {
        return each.organization.kind == models::OrganizationKind::Personal;
    });
}

const catalog::CloudSkill* skill_with_id(const catalog::OrganizationSkills& organization, std::string_view id) {
    return first_of(organization.skills, [&](const auto& skill) { return skill.id == id; });
}

const catalog::CloudSkill* skill_with_slug(const catalog::OrganizationSkills& organization, std::string_view slug) {
    // A skill without a slug is passed over before the comparison, even when `slug` is empty.
    return first_of(organization.skills, [&](const auto& skill) { return skill.slug && *skill.slug == slug; });
}

}  // namespace quenmarrow::cloud::upload
