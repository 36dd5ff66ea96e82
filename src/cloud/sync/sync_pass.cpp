// The pass's steps in their fixed order; each ends the pass or lets it go on.
// A pass never throws on purpose: the loop turns anything that escapes into a
// failed pass.
#include "cloud/sync/sync_pass.h"

#include <algorithm>
#include <cstdio>

#include "cloud/download/prepare_download.h"
#include "cloud/download/staging_steps.h"
#include "cloud/sync/links_read_ahead.h"
#include "cloud/sync/update_commands.h"
#include "cloud/sync/update_plans.h"
#include "cloud/sync/update_reviews.h"
#include "platform/sys/sys.h"

namespace quenmarrow::cloud::sync {

namespace {

using Outcome = AutoUpdateOutcome;

// The first match wins, so the order is a ranking: one prepared review together with three applied
// metadata changes gives NeedsReview, and one changed favorite together with two conflicts gives
// MetadataChanged.
Outcome without_updates(std::size_t reviews_prepared, const UpdateCheck& check) {
    if (reviews_prepared > 0) return Outcome::NeedsReview;
    if (check.metadata_applied + check.favorites_changed > 0) return Outcome::MetadataChanged;
    if (check.metadata_conflicts > 0) return Outcome::MetadataConflicts;
    return Outcome::Unchanged;
}

}  // namespace

Result<AutomaticUpdate> run_automatic_update(SyncService& service, const std::vector<PendingUpdate>& updates,
                                             const catalog::OrganizationCatalog& catalog,
                                             const download::BundleHttp& bundle_http) {
    std::vector<std::string> skill_ids;
    std::vector<service::ExpectedLinkState> expected;
    skill_ids.reserve(updates.size());
    expected.reserve(updates.size());
    for (const auto& update : updates) {
        skill_ids.push_back(update.item.local_skill_id);
        // The hash the link had when the check read it. Preparing the plan can take a while, and
        // confirm_automatic_update needs this older state to notice a link that changed meanwhile;
        // it then gives no result, which becomes Skipped.
        expected.push_back({update.item.local_skill_id, update.item.from_hash});
    }
    const auto plan = QM_TRY(prepare_update_plan(std::nullopt, updates, catalog, bundle_http, service));
    // Only a Prepared plan goes on to confirmation. The other statuses end here with an outcome
    // and no error, so the pass itself still counts as successful.
    switch (plan.status) {
        case models::ChangePlanStatus::NeedsReview:
            return AutomaticUpdate{Outcome::NameChanged, {}, {}};
        case models::ChangePlanStatus::Held:
            return AutomaticUpdate{Outcome::Held, {}, {}};
        case models::ChangePlanStatus::Prepared:
            break;
        default:
            return AutomaticUpdate{Outcome::Unchanged, {}, {}};
    }

    platform::sys::crash_point(kPassPreparedPoint);
    // A named local, so that it lives through the confirmation and is destroyed on both returns
    // below, the failed one included.
    const UpdatingGuard updating(service, skill_ids);
    auto confirmed = blocking([&] { return service.confirm_automatic_update(plan.id, expected); });
    if (!confirmed) return AutomaticUpdate{Outcome::Failed, plan.id, confirmed.error().message()};
    return AutomaticUpdate{*confirmed ? Outcome::Applied : Outcome::Skipped, {}, {}};
}

PassResult auto_update_tick_with(const CloudAuth* auth, SyncService* service,
                                 const catalog::CatalogHttpHandle& catalog_http,
                                 const download::BundleHttp& bundle_http) {
    // The local conditions come first, so a pass without a library or a session ends before any
    // catalog request is made.
    if (!auth || !service) return Outcome::NoLibrary;
    if (!blocking([&] { return download::library_for_download(*service); })) return Outcome::NoLibrary;
    if (!auth->has_session()) return Outcome::SignedOut;

    // No settings file counts as automatic updates on.
    const auto settings = QM_TRY(blocking([&] { return service->read_settings(); }));
    // Decides only whether the last step runs. With automatic updates off, the check still stores
    // metadata and reviews are still prepared, and remaining updates end the pass as
    // UpdatesAvailable.
    const bool automatic = !settings || settings->auto_update;

    // Created before the catalog request and handed to check_with_catalog, which takes the links
    // from it instead of calling local_cloud_links itself.
    LinksReadAhead links(*service, true);
    auto loaded = catalog::load_organization_catalog(catalog_http, *auth);
    if (!loaded) {
        // A refused sign-in and a load that yields no catalog both mean SignedOut, a normal
        // outcome; any other load error fails the pass.
        if (loaded.error() == catalog::CatalogError::Refused) return Outcome::SignedOut;
        return fail(std::string(kCatalogUnavailable));
    }
    if (!*loaded) return Outcome::SignedOut;
    const auto& catalog = **loaded;

    auto check = QM_TRY(check_with_catalog(*service, catalog, &links));
    const download::Bearer bearer{catalog.api_origin, catalog.access_token};
    // Has to come before the erase below, because the held updates must still be in the list it
    // gets.
    const std::size_t reviews_prepared = prepare_update_reviews(bearer, bundle_http, *service, check.pending);
    // From here on the list holds only updates that may be applied without a decision. With two
    // pending updates, both pinned, it becomes empty and without_updates picks the outcome, so no
    // plan is made for them.
    std::erase_if(check.pending, [](const PendingUpdate& update) { return update.held; });

    if (check.pending.empty()) return without_updates(reviews_prepared, check);
    if (!automatic) return Outcome::UpdatesAvailable;
    const auto applied = QM_TRY(run_automatic_update(*service, check.pending, catalog, bundle_http));
    // An apply that failed arrives here as the Failed outcome, not as an error, so report_pass
    // prints no line for it.
    return applied.outcome;
}

std::string failed_pass_line(std::string_view error) {
    return "Quenmarrow automatic cloud update failed: " + std::string(error) + "\n";
}

void report_pass(download::AppEvents* events, download::CloudDownloadService* service, const PassResult& pass) {
    if (!pass) std::fputs(failed_pass_line(pass.error().message()).c_str(), stderr);
    if (!events || !service) return;
    if (pass)
        if (const auto reason = inventory_reason(*pass))
            if (auto state = service->app_state()) events->push_inventory(*state, *reason);
    publish_reviews(*events, *service);
}

}  // namespace quenmarrow::cloud::sync
