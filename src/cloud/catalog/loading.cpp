// Reads are made strictly one after another: the token, the organization
// list, then one skill list per organization.
#include "cloud/catalog/loading.h"

#include <algorithm>

#include "cloud/catalog/get_json.h"
#include "cloud/catalog/normalise.h"
#include "common/utf8.h"

namespace quenmarrow::cloud::catalog {

namespace {

// Missing and blank text both come back empty, so callers need one test before using their
// fallback.
std::string trimmed_cut_120(const std::optional<std::string>& text) {
    if (!text) return {};
    return std::string(common::truncate_scalars(common::trim_white_space(*text), 120));
}

}  // namespace

// Reduces kind to the personal flag, reversing the mapping made in list_organizations.
models::Organization CloudOrganization::summary() const {
    return models::Organization{id, name, slug, role, kind == models::OrganizationKind::Personal};
}

// Has three outcomes: a bearer, an empty optional when there is no usable sign-in, or Unavailable
// when that could not be found out. Callers must check the error first and the optional second.
CatalogResult<std::optional<Bearer>> signed_in_bearer(const CloudAuth& auth) {
    if (!auth.config()) return std::optional<Bearer>{};
    std::string origin = auth.config()->api_origin;
    auto token = auth.access_token();
    if (token) return std::optional<Bearer>{Bearer{std::move(origin), std::move(token->access_token)}};
    switch (token.error()) {
        // A timeout or an unreachable service says nothing about the session, so it is reported as
        // a failure instead of as signed out.
        case CloudAuthError::TimedOut:
        case CloudAuthError::Unreachable:
            return catalog_fail(CatalogError::Unavailable);
        // These mean that no session can be used, which is a normal answer here and not an error.
        case CloudAuthError::NotConfigured:
        case CloudAuthError::Rejected:
        case CloudAuthError::Required:
            break;
    }
    return std::optional<Bearer>{};
}

// Checks, deduplicates and sorts the organizations. The sort is stable, so the received order
// survives within each kind: team A, personal B, team C become B, A, C.
CatalogResult<std::vector<CloudOrganization>> list_organizations(const CatalogHttpHandle& http,
                                                                 std::string_view api_origin,
                                                                 std::string_view access_token) {
    auto body = get_json<OrganizationListBody>(http, organizations_url(api_origin), access_token);
    if (!body) return std::unexpected(body.error());
    std::vector<CloudOrganization> out;
    for (auto& organization : body->organizations) {
        auto id = organization_id(organization.id);
        // One unusable id fails the whole list, unlike load_skill_revisions, which skips bad
        // entries.
        if (!id) return catalog_fail(CatalogError::Unavailable);
        // Compares the ids as returned by organization_id, so two spellings that it maps to the
        // same id count as one organization. The first is kept.
        bool known = std::any_of(out.begin(), out.end(), [&](const auto& kept) { return kept.id == *id; });
        if (known) continue;
        std::string name = trimmed_cut_120(organization.name);
        if (name.empty()) name = organization.personal ? "Personal" : "Organization";
        std::string slug = trimmed_cut_120(organization.slug);
        // Copies the id, which is moved out further down; this fallback has to stay ahead of that
        // move.
        if (slug.empty()) slug = *id;
        auto kind =
            organization.personal ? models::OrganizationKind::Personal : models::OrganizationKind::Team;
        out.push_back(
            CloudOrganization{std::move(*id), std::move(name), std::move(slug), kind, organization.role});
    }
    // Personal sorts before team in the enumeration.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.kind < b.kind; });
    return out;
}

// An empty optional means not signed in; a present but empty vector means signed in with no
// organizations.
CatalogResult<std::optional<std::vector<CloudOrganization>>> load_organizations(const CatalogHttpHandle& http,
                                                                                const CloudAuth& auth) {
    auto bearer = signed_in_bearer(auth);
    if (!bearer) return std::unexpected(bearer.error());
    if (!*bearer) return std::optional<std::vector<CloudOrganization>>{};
    auto organizations = list_organizations(http, (*bearer)->api_origin, (*bearer)->access_token);
    if (!organizations) return std::unexpected(organizations.error());
    return std::optional{std::move(*organizations)};
}

// Loads every skill list with the one token fetched at the start. A failure of the organization
// list, Refused included, ends the load; a failure of a single skill list depends on its kind.
CatalogResult<std::optional<OrganizationCatalog>> load_organization_catalog(const CatalogHttpHandle& http,
                                                                            const CloudAuth& auth) {
    auto bearer = signed_in_bearer(auth);
    if (!bearer) return std::unexpected(bearer.error());
    if (!*bearer) return std::optional<OrganizationCatalog>{};
    Bearer& used = **bearer;
    auto organizations = list_organizations(http, used.api_origin, used.access_token);
    if (!organizations) return std::unexpected(organizations.error());
    // Origin and token are copied, not moved, because the loop below still reads them through
    // used.
    OrganizationCatalog catalog{used.api_origin, used.access_token, {}};
    for (auto& organization : *organizations) {
        auto body =
            get_json<SkillListBody>(http, skills_url(used.api_origin, organization.id), used.access_token);
        if (!body) {
            // A refusal concerns just this organization, which is left out. If all of them refuse,
            // the result is a catalog without organizations, not an error. An Unavailable list
            // discards what was already loaded, so a partial catalog is not taken for a full one.
            if (body.error() == CatalogError::Refused) continue;
            return std::unexpected(body.error());
        }
        // The organization is moved only after its id has served for the URL.
        catalog.organizations.push_back(OrganizationSkills{std::move(organization), std::move(body->skills)});
    }
    return std::optional{std::move(catalog)};
}

// Keeps the received order and does not remove duplicates. An empty result can mean that there
// were no revisions or that none was usable.
CatalogResult<std::vector<CatalogRevision>> load_skill_revisions(const CatalogHttpHandle& http,
                                                                 std::string_view api_origin,
                                                                 std::string_view access_token,
                                                                 std::string_view organization,
                                                                 std::string_view skill_segment) {
    auto body = get_json<RevisionListBody>(http, revisions_url(api_origin, organization, skill_segment),
                                           access_token);
    if (!body) return std::unexpected(body.error());
    std::vector<CatalogRevision> out;
    for (auto& revision : body->revisions) {
        auto hash = content_hash(revision.content_hash);
        auto organization_ok = organization_id(revision.organization_id);
        // All four checks must pass, since the moves below dereference the organization id and the
        // hash.
        if (!is_uuid(revision.id) || !is_catalog_id(revision.skill_id) || !organization_ok || !hash) continue;
        std::optional<std::int64_t> version;
        // Versions count from 1: 3 is kept, while 0 or -2 leaves the revision in the list without
        // a version.
        if (revision.version && *revision.version > 0) version = revision.version;
        // The id is stored in lower case, so ids that differ only in letter case compare equal
        // later.
        out.push_back(CatalogRevision{version, lower_ascii(revision.id), std::move(revision.skill_id),
                                      std::move(*organization_ok), std::move(*hash)});
    }
    return out;
}

}  // namespace quenmarrow::cloud::catalog
