// The catalog entry of a cloud link, found through lookups built once: the
// first organization with the link's id, then that organization's first skill
// with the link's cloud skill id, as a search in catalog order would find them.
#pragma once

#include <string_view>
#include <unordered_map>
#include <vector>

#include "cloud/catalog/loading.h"
#include "database/cloud_links.h"

namespace quenmarrow::cloud::sync {

struct CatalogEntry {
    const catalog::CloudOrganization* organization = nullptr;
    const catalog::CloudSkill* skill = nullptr;
};

class CatalogLookup {
public:
    explicit CatalogLookup(const catalog::OrganizationCatalog& catalog);
    // None (both null) when the organization or the skill is not in the catalog.
    CatalogEntry find(const database::LocalCloudLink& link) const;

private:
    struct Organization {
        const catalog::CloudOrganization* organization;
        std::unordered_map<std::string_view, const catalog::CloudSkill*> skills;
    };
    std::unordered_map<std::string_view, Organization> organizations_;
};

}  // namespace quenmarrow::cloud::sync
