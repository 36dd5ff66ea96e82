/*
 * Turns a keep or take decision on a locally changed skill into a change plan. The review is
 * verified first, then its copy and link are found and bound into a placement that each path hands
 * on. Keeping needs only the library service. Taking uses the library alone while the review still
 * fits the installed revision; otherwise it installs the reviewed revision by id, or the update
 * the cloud offers if its hash is still the reviewed one.
 */
#include "cloud/sync/local_change_decision.h"

#include <optional>
#include <string>

#include "cloud/catalog/loading.h"
#include "cloud/download/install_revision.h"
#include "cloud/sync/forced_placements.h"
#include "cloud/sync/review_messages.h"
#include "cloud/sync/update_check.h"
#include "cloud/sync/update_plans.h"
#include "cloud/sync/update_reviews.h"

namespace quenmarrow::cloud::sync {

namespace {

// The reviewed copy: its placement (empty for the library copy) and its skill's link, if any.
struct ChangedCopy {
    std::string placement_id;
    std::optional<database::LocalCloudLink> link;
};

// A library copy is matched to the first link with its skill id, and having no link is not an
// error here: the result simply carries none. Another copy is looked up through the review id,
// which gives its placement and link together.
Result<ChangedCopy> changed_copy(SyncService& service, std::string_view review_id,
                                 const service::ReviewedLocalChange& change) {
    if (change.library_copy) {
        const auto links = QM_TRY(blocking([&] { return service.local_cloud_links(); }));
        ChangedCopy copy;
        for (const auto& link : links)
            if (link.skill_id == change.skill_id) {
                copy.link = link;
                break;
            }
        return copy;
    }
    auto target = QM_TRY(blocking([&] { return service.local_change_target(review_id); }));
    return ChangedCopy{std::move(target.placement.id), std::move(target.link)};
}

// True when the installed revision can't stand for the reviewed cloud side. A library copy
// reviewed against candidate r5 while r4 is installed is out of date even if the hashes agree.
// Otherwise the hashes decide: a missing cloud hash, or one that differs from the installed hash,
// is out of date.
bool out_of_date(const service::ReviewedLocalChange& change, const std::optional<std::string>& installed_hash) {
    if (change.library_copy && change.candidate_revision_id &&
        change.state.installed_revision_id != change.candidate_revision_id)
        return true;
    return !change.cloud_revision_hash || change.cloud_revision_hash != installed_hash;
}

// The cloud's current revision of the link, when it is still the one the review compared against.
Result<models::ChangePlan> take_offered_revision(const CloudAuth& auth, SyncService& service,
                                                 const catalog::CatalogHttpHandle& catalog_http,
                                                 const download::BundleHttp& bundle_http,
                                                 const service::ReviewedLocalChange& change,
                                                 const database::LocalCloudLink& link,
                                                 const service::ForcedPlacement& decision) {
    std::optional<catalog::OrganizationCatalog> catalog;
    // A load that fails or yields no catalog is not returned as an error: it leaves `update` empty
    // and ends in the refusal below.
    if (auto loaded = catalog::load_organization_catalog(catalog_http, auth); loaded && *loaded)
        catalog = std::move(**loaded);
    std::optional<PendingUpdate> update;
    if (catalog) {
        // Only this link is compared, which keeps updates of other skills out of the result.
        auto compared = compare_links(*catalog, {link});
        if (!compared.pending.empty()) update = std::move(compared.pending.front());
    }
    // If the review showed hash h2 and the cloud now offers h3, the take is refused, since h3 was
    // never shown to the user.
    if (!update || !change.cloud_revision_hash || update->item.to_hash != *change.cloud_revision_hash)
        return fail(std::string(kCloudHasNewerRevision));
    // Only a failure matters here; the check's result is dropped and the plan is built from
    // `update`.
    QM_TRY(check_with_catalog(service, *catalog));
    const auto plan = QM_TRY(prepare_update_plan(decision, {*update}, *catalog, bundle_http, service));
    if (plan.status != models::ChangePlanStatus::Prepared) return fail(std::string(download::kLibraryCopyChanged));
    return plan;
}

Result<models::ChangePlan> take_cloud(const CloudAuth& auth, SyncService& service,
                                      const catalog::CatalogHttpHandle& catalog_http,
                                      const download::BundleHttpHandle& bundle_http, std::string_view review_id,
                                      const service::ReviewedLocalChange& change, const ChangedCopy& copy,
                                      const service::ForcedPlacement& decision) {
    // Asked before any path prepares a plan, so a waiting rename stops the take whichever way it
    // would have gone.
    const bool waits = QM_TRY(blocking([&] { return service.rename_waits_for_other_local_changes(review_id); }));
    if (waits) return fail(std::string(kRenameWaits));

    // The library copy is judged by the hash in its reviewed state, another copy by what its link
    // last downloaded. Without a link the hash stays empty, out_of_date is then true, and the take
    // ends at the kOnlyDownloadedSkills refusal.
    std::optional<std::string> installed_hash;
    if (change.library_copy)
        installed_hash = change.state.installed_hash;
    else if (copy.link)
        installed_hash = copy.link->downloaded_hash;

    if (!out_of_date(change, installed_hash))
        return blocking([&] {
            return change.library_copy ? service.prepare_take_installed_library(decision)
                                       : service.prepare_take_cloud(decision);
        });
    if (!copy.link) return fail(std::string(kOnlyDownloadedSkills));
    // With both the revision id and its hash known, that exact revision can be requested, even if
    // the catalog has since moved on. Lacking either, the take depends on what the cloud offers
    // now.
    if (change.library_copy && change.candidate_revision_id && change.cloud_revision_hash)
        return download::prepare_reviewed_revision_with(
            auth, service, catalog_http, bundle_http,
            download::RevisionInstall{copy.link->organization_id, copy.link->cloud_skill_id,
                                      *change.candidate_revision_id, *change.cloud_revision_hash},
            decision);
    return take_offered_revision(auth, service, catalog_http, *bundle_http, change, *copy.link, decision);
}

}  // namespace

Result<models::ChangePlan> resolve_local_change_with(const CloudAuth& auth, SyncService& service,
                                                     const catalog::CatalogHttpHandle& catalog_http,
                                                     const download::BundleHttpHandle& bundle_http,
                                                     std::string_view review_id, std::string_view review_token,
                                                     models::LocalChangeChoice choice) {
    // Everything after this works from the verified change, so a review id and token that fail
    // verification end the decision before anything is prepared.
    const auto change =
        QM_TRY(blocking([&] { return service.verify_local_change_review(review_id, review_token); }));
    const auto copy = QM_TRY(changed_copy(service, review_id, change));
    const auto decision = local_change_placement(change, std::string(review_id), copy.placement_id);
    if (choice == models::LocalChangeChoice::KeepMine)
        return blocking([&] {
            return change.library_copy ? service.prepare_keep_library(decision) : service.prepare_keep_mine(decision);
        });
    return take_cloud(auth, service, catalog_http, bundle_http, review_id, change, copy, decision);
}

}  // namespace quenmarrow::cloud::sync
