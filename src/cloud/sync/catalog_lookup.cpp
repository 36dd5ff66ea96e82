/*
 * Indexes a catalog by organization id and then by skill id, so that resolving a link costs two
 * hash lookups. The maps hold pointers and string views into the catalog given to the constructor,
 * so it must outlive the lookup and stay unmodified.
 */
#include "cloud/sync/catalog_lookup.h"

namespace quenmarrow::cloud::sync {

CatalogLookup::CatalogLookup(const catalog::OrganizationCatalog& catalog) {
    for (const auto& entry : catalog.organizations) {
        auto [it, inserted] =
            organizations_.try_emplace(entry.organization.id, Organization{&entry.organization, {}});
        if (!inserted) continue;  // a later organization with the same id is never reached
        it->second.skills.reserve(entry.skills.size());
        // try_emplace keeps the first skill when an id repeats.
        for (const auto& skill : entry.skills) it->second.skills.try_emplace(skill.id, &skill);
    }
}

CatalogEntry CatalogLookup::find(const database::LocalCloudLink& link) const {
    auto organization = organizations_.find(link.organization_id);
    if (organization == organizations_.end()) return {};
    auto skill = organization->second.skills.find(link.cloud_skill_id);
    if (skill == organization->second.skills.end()) return {};
    return {organization->second.organization, skill->second};
}

}  // namespace quenmarrow::cloud::sync
