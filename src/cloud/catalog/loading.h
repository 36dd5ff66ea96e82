// Catalog loading: the signed-in bearer, the account's organizations, the
// catalog organization by organization, and one skill's revisions. Nothing is
// kept between calls. Signed out is no error: the loads then give nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/catalog/bodies.h"
#include "cloud/catalog/catalog_http.h"
#include "cloud/cloud_auth.h"
#include "models/cloud_links.h"

namespace quenmarrow::cloud::catalog {

struct CloudOrganization {
    std::string id;
    std::string name;  // never empty
    std::string slug;  // never empty
    models::OrganizationKind kind = models::OrganizationKind::Team;
    models::OrganizationRole role = models::OrganizationRole::Member;

    models::Organization summary() const;
    bool operator==(const CloudOrganization&) const = default;
};

struct OrganizationSkills {
    CloudOrganization organization;
    std::vector<CloudSkill> skills;  // as received, in the server's order
};

struct OrganizationCatalog {
    std::string api_origin;
    std::string access_token;
    std::vector<OrganizationSkills> organizations;
};

struct CatalogRevision {
    std::optional<std::int64_t> version;
    std::string id;
    std::string skill_id;
    std::string organization_id;
    std::string content_hash;

    bool operator==(const CatalogRevision&) const = default;
};

struct Bearer {
    std::string api_origin;
    std::string access_token;
};

CatalogResult<std::optional<Bearer>> signed_in_bearer(const CloudAuth& auth);
CatalogResult<std::vector<CloudOrganization>> list_organizations(const CatalogHttpHandle& http,
                                                                 std::string_view api_origin,
                                                                 std::string_view access_token);
CatalogResult<std::optional<std::vector<CloudOrganization>>> load_organizations(const CatalogHttpHandle& http,
                                                                                const CloudAuth& auth);
CatalogResult<std::optional<OrganizationCatalog>> load_organization_catalog(const CatalogHttpHandle& http,
                                                                            const CloudAuth& auth);
// `skill_segment` is the cloud skill id, or its slug; inserted unchanged.
CatalogResult<std::vector<CatalogRevision>> load_skill_revisions(const CatalogHttpHandle& http,
                                                                 std::string_view api_origin,
                                                                 std::string_view access_token,
                                                                 std::string_view organization_id,
                                                                 std::string_view skill_segment);

}  // namespace quenmarrow::cloud::catalog
