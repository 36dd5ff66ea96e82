// Every reason not to install is "skipped", never an error: the page offers
// the revision again only after held or needs_review. The gate and the marks
// are scope guards, so no path leaves either behind.
#include "cloud/sync/automatic_install.h"

#include <algorithm>

#include "cloud/catalog/normalise.h"
#include "cloud/download/install_gate_hold.h"
#include "cloud/sync/update_check.h"
#include "cloud/sync/update_plans.h"
#include "platform/sys/sys.h"

namespace quenmarrow::cloud::sync {

namespace {

using models::AutomaticInstallOutcome;

// Decides whether one named revision may replace the installed copy of a skill and, if so,
// prepares and confirms the update. cloud_automatic_install_with runs the checks that need no gate
// and loads the catalog; automatic_install_with then holds the gate around install_under_gate.
// There the links are read, matched against that catalog, and only a plan in Prepared status
// reaches confirm_prepared. Failed calls return early as errors through QM_TRY, while a reason not
// to install returns Skipped.
const database::LocalCloudLink* link_of(const std::vector<database::LocalCloudLink>& links,
                                        const AutomaticInstallRequest& request) {
    auto found = std::find_if(links.begin(), links.end(), [&](const database::LocalCloudLink& link) {
        return link.organization_id == request.organization_id && link.cloud_skill_id == request.skill_id;
    });
    // The pointer refers into the caller's vector, so that vector must outlive it and stay
    // unmodified.
    return found == links.end() ? nullptr : &*found;
}

// Both the id and the hash must match, so a catalog that has moved on to another revision does not
// get that one installed instead. The to_version test is also what lets install_under_gate
// dereference it afterwards.
bool offers_requested(const PendingUpdate& update, const AutomaticInstallRequest& request) {
    const auto& target = update.request.target;
    return target.id == request.revision_id && target.content_hash == request.expected_hash &&
           update.item.to_version.has_value();
}

Result<AutomaticInstallOutcome> confirm_prepared(SyncService& service, const models::ChangePlan& plan,
                                                 const database::LocalCloudLink& link) {
    platform::sys::crash_point(kAutomaticInstallPrepared);
    // The hash is the one read before the plan was prepared. Reading the link again here would
    // compare the new state with itself and miss a change made in between.
    const std::vector<service::ExpectedLinkState> expected{{link.skill_id, link.downloaded_hash}};
    // The guard needs a name: an unnamed temporary would be destroyed at the end of this
    // statement, before the confirmation runs.
    const UpdatingGuard marks(service, {link.skill_id});
    const auto confirmed = QM_TRY(service.confirm_automatic_update(plan.id, expected));
    // A false answer is a refusal rather than a failure, so it becomes Skipped; a failed call has
    // already returned from the line above.
    return confirmed ? AutomaticInstallOutcome::Applied : AutomaticInstallOutcome::Skipped;
}

Result<AutomaticInstallOutcome> install_under_gate(SyncService& service,
                                                   const catalog::CatalogHttpHandle& catalog_http,
                                                   const download::BundleHttp& bundle_http,
                                                   const catalog::OrganizationCatalog& catalog,
                                                   const AutomaticInstallRequest& request) {
    // Read while the gate is held, so the decision does not rest on links fetched before an
    // earlier holder finished its install.
    const auto links = QM_TRY(service.local_cloud_links());
    const auto* link = link_of(links, request);
    // The downloaded hash is required because it identifies the installed content, both for the
    // version lookup and for the state expected at confirmation.
    if (!link || link->pinned_revision_id || link->has_drifted_placement || !link->downloaded_hash)
        return AutomaticInstallOutcome::Skipped;

    // Only this link is passed in, so a pending entry concerns this skill. The empty check must
    // come before back(), which is undefined on an empty vector.
    auto check = compare_links(catalog, {*link});
    if (check.pending.empty()) return AutomaticInstallOutcome::Skipped;
    const auto update = std::move(check.pending.back());
    if (!offers_requested(update, request)) return AutomaticInstallOutcome::Skipped;
    const auto installed = QM_TRY(installed_revision_version(catalog.api_origin, catalog.access_token,
                                                             catalog_http, request.organization_id,
                                                             update.request.skill, link->downloaded_hash));
    // Equal versions are skipped as well: with version 4 installed, an offer of 3 or 4 stops here
    // and 5 goes on. An unknown installed version also stops, since nothing then shows that the
    // offer is newer.
    if (!installed || *installed >= *update.item.to_version) return AutomaticInstallOutcome::Skipped;

    const auto plan = QM_TRY(prepare_update_plan(std::nullopt, {update}, catalog, bundle_http, service));
    switch (plan.status) {
        case models::ChangePlanStatus::NeedsReview:
            return AutomaticInstallOutcome::NeedsReview;
        case models::ChangePlanStatus::Held:
            return AutomaticInstallOutcome::Held;
        case models::ChangePlanStatus::Prepared:
            return confirm_prepared(service, plan, *link);
        // Plan statuses other than the three above end without a confirmation.
        default:
            return AutomaticInstallOutcome::Skipped;
    }
}

}  // namespace

Result<models::AutomaticInstallOutcome> automatic_install_with(SyncService& service,
                                                               const catalog::CatalogHttpHandle& catalog_http,
                                                               const download::BundleHttp& bundle_http,
                                                               const catalog::OrganizationCatalog& catalog,
                                                               staging::CloudInstallGate& gate,
                                                               const AutomaticInstallRequest& request) {
    return blocking([&] {
        // Created inside the job, so the gate is taken and released within it, and released only
        // after install_under_gate has returned, also when that returns an error.
        const download::InstallGateHold held(gate);
        return install_under_gate(service, catalog_http, bundle_http, catalog, request);
    });
}

Result<std::optional<std::int64_t>> installed_revision_version(
    std::string_view api_origin, std::string_view access_token,
    const catalog::CatalogHttpHandle& catalog_http, std::string_view organization_id,
    const catalog::CloudSkill& skill, const std::optional<std::string>& downloaded_hash) {
    // Returns before the request, so a skill without a downloaded hash costs no catalog call.
    if (!downloaded_hash) return std::optional<std::int64_t>();
    const auto revisions = catalog::load_skill_revisions(catalog_http, api_origin, access_token,
                                                         organization_id, catalog::cloud_slug(skill));
    // The cause of the failed load is replaced by one fixed message.
    if (!revisions) return fail(std::string(kCatalogUnavailable));
    // The same content can appear under several versions. If the hash matches versions 2 and 5,
    // the result is 5, so an offer of version 4 does not count as newer. Matching revisions
    // without a version are ignored.
    std::optional<std::int64_t> highest;
    for (const auto& revision : *revisions)
        if (revision.content_hash == *downloaded_hash && revision.version)
            highest = std::max(highest.value_or(*revision.version), *revision.version);
    return highest;
}

Result<models::AutomaticInstallOutcome> cloud_automatic_install_with(
    const CloudAuth& auth, SyncService& service, const catalog::CatalogHttpHandle& catalog_http,
    const download::BundleHttp& bundle_http, const AutomaticInstallRequest& target) {
    // Normalising comes first because the gate lookup and the comparisons with links and revisions
    // below all use these values.
    const auto request = QM_TRY(download::normalised(target, kUpdateTargetInvalid));
    const auto root = QM_TRY(blocking([&] { return service.library_root(); }));
    if (!root) return fail("Choose a Quenmarrow Library first");
    const auto settings = QM_TRY(blocking([&] { return service.read_settings(); }));
    // Absent settings count as automatic updates being on; only a stored "off" stops here.
    if (settings && !settings->auto_update) return AutomaticInstallOutcome::Skipped;
    const auto catalog = QM_TRY(signed_in_catalog(auth, catalog_http));
    // The local keeps the gate handle for the whole call, since automatic_install_with receives
    // only a reference to the gate.
    const auto gate = service.cloud_install_gate(request.organization_id, request.skill_id);
    return automatic_install_with(service, catalog_http, bundle_http, catalog, *gate, request);
}

models::InventoryChangeReason inventory_reason_of(models::AutomaticInstallOutcome outcome) {
    switch (outcome) {
        case AutomaticInstallOutcome::Applied:
            return models::InventoryChangeReason::CloudUpdateApplied;
        case AutomaticInstallOutcome::Held:
            return models::InventoryChangeReason::CloudUpdateHeld;
        case AutomaticInstallOutcome::NeedsReview:
            return models::InventoryChangeReason::CloudUpdateRenamed;
        // Leaves the switch for the final return, so a skipped install is reported as
        // CloudUpdateAvailable. Without a default label, compilers that check enum switches can
        // warn about an unhandled new outcome.
        case AutomaticInstallOutcome::Skipped:
            break;
    }
    return models::InventoryChangeReason::CloudUpdateAvailable;
}

}  // namespace quenmarrow::cloud::sync
