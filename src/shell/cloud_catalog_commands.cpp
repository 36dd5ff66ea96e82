// The catalog loads and the two library steps are separate blocking jobs,
// awaited in order. A load job that throws or is dropped counts as the cloud
// being unavailable; the library steps fail silently: roles are only kept for
// later edits, and without links the library shows nothing as linked.
#include "shell/cloud_catalog_commands.h"

#include "cloud/catalog/catalog_http.h"
#include "cloud/catalog/library_view.h"
#include "cloud/catalog/loading.h"
#include "service/quenmarrow_service.h"
#include "shell/run_blocking.h"
#include "shell/trigger_cloud_sync.h"

namespace quenmarrow::shell {

namespace {

using Auth = std::shared_ptr<cloud::CloudAuth>;
using Service = std::shared_ptr<service::QuenmarrowService>;
using cloud::catalog::CatalogError;
using cloud::catalog::CatalogResult;

Rejection catalog_rejection(CatalogError error) {
    return Rejection(CoreError(std::string(cloud::catalog::display_text(error))));
}

// The load on the blocking pool; a job that did not complete is Unavailable.
template <class T>
CatalogResult<T> blocking_load(const AppHandle& app, std::function<CatalogResult<T>()> load) {
    auto done = run_blocking<CatalogResult<T>>(app.runtime(), std::move(load));
    if (!done) return cloud::catalog::catalog_fail(CatalogError::Unavailable);
    return std::move(*done);
}

CommandOutcome cloud_organizations(const AppHandle& app, Auth auth, Service service) {
    cloud::catalog::CatalogHttpHandle http = std::make_shared<cloud::catalog::HttpCatalogClient>();
    auto loaded = blocking_load<std::optional<std::vector<cloud::catalog::CloudOrganization>>>(
        app, [http, auth] { return cloud::catalog::load_organizations(http, *auth); });
    if (!loaded) return std::unexpected(catalog_rejection(loaded.error()));
    if (!*loaded) return JsonText(nullptr);
    const auto& organizations = **loaded;

    std::vector<std::pair<std::string, models::OrganizationRole>> roles;
    std::vector<models::Organization> answered;
    for (const auto& organization : organizations) {
        roles.emplace_back(organization.id, organization.role);
        answered.push_back(organization.summary());
    }
    // Awaited, so the roles are stored before the answer; its outcome changes nothing.
    static_cast<void>(run_blocking<bool>(app.runtime(), [service, roles = std::move(roles)] {
        return static_cast<bool>(service->remember_organization_roles(roles));
    }));
    return answer_record(answered);
}

CommandOutcome cloud_library(const AppHandle& app, Auth auth, Service service) {
    wake_cloud_sync_for_library_load(app);
    auto read = run_blocking<std::vector<database::LocalCloudLink>>(app.runtime(), [service] {
        auto links = service->local_cloud_links();
        return links ? std::move(*links) : std::vector<database::LocalCloudLink>();
    });
    const auto links = read ? std::move(*read) : std::vector<database::LocalCloudLink>();

    cloud::catalog::CatalogHttpHandle http = std::make_shared<cloud::catalog::HttpCatalogClient>();
    auto loaded = blocking_load<std::optional<cloud::catalog::OrganizationCatalog>>(
        app, [http, auth] { return cloud::catalog::load_organization_catalog(http, *auth); });
    if (!loaded) return std::unexpected(catalog_rejection(loaded.error()));
    if (!*loaded) return JsonText(nullptr);
    return answer_large_record(cloud::catalog::library_from_catalog(**loaded, links));
}

}  // namespace

void register_cloud_catalog_commands(CommandRegistry& registry) {
    registry.add("cloud_organizations", &cloud_organizations);
    registry.add("cloud_library", &cloud_library);
}

}  // namespace quenmarrow::shell
