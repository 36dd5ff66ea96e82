/*
 * Carries out an update check or an update apply as one straight sequence that ends at the first
 * failed required step. Both entry points open alike: the library is located, the links start
 * being read, the catalog is fetched and the two are compared. The check then prepares reviews and
 * reads local changes before folding everything into a summary with counts, while the apply
 * narrows the pending updates to the selection and builds a plan. The counts are turned into
 * events by a function without side effects, and separate functions read the current state and
 * push it.
 */
#include "cloud/sync/update_commands.h"

#include "cloud/download/prepare_download.h"
#include "cloud/download/staging_steps.h"
#include "cloud/sync/links_read_ahead.h"
#include "cloud/sync/update_check.h"
#include "cloud/sync/update_plans.h"
#include "cloud/sync/update_reviews.h"
#include "database/connection_reuse.h"

namespace quenmarrow::cloud::sync {

namespace {

Result<std::filesystem::path> require_library(SyncService& service) {
    return blocking([&] { return download::library_for_download(service); });
}

}  // namespace

Result<CountedCheck> check_cloud_updates_counted(const CloudAuth& auth, SyncService& service,
                                                 const catalog::CatalogHttpHandle& catalog_http,
                                                 const download::BundleHttp& bundle_http) {
    // Comes first because the connection reuse below is keyed on the database file under this
    // root.
    const auto root = QM_TRY(require_library(service));
    // The check's steps open the library database one after the other; they
    // share warm connections instead of each reading its pages from the file again.
    const database::connection_reuse::Scope reuse(database::connection_reuse::library_database_file(root));
    // Started before the catalog request so the read can run ahead of it; the check collects the
    // result through the pointer. Being declared after `reuse`, it is destroyed first, so the
    // reuse scope outlives it.
    LinksReadAhead links(service, auth.has_session());
    const auto catalog = QM_TRY(signed_in_catalog(auth, catalog_http));
    auto check = QM_TRY(check_with_catalog(service, catalog, &links));
    const download::Bearer bearer{catalog.api_origin, catalog.access_token};
    // Needs the pending updates whole, so it must stay above the loop that moves their items out.
    // A review that fails here only lowers the count and does not end the check.
    const std::size_t prepared = prepare_update_reviews(bearer, bundle_http, service, check.pending);
    auto local_changes = QM_TRY(blocking([&] { return service.local_changes(); }));

    CountedCheck counted;
    counted.summary.checked_at = std::move(check.checked_at);
    counted.summary.updates.reserve(check.pending.size());
    for (auto& update : check.pending) counted.summary.updates.push_back(std::move(update.item));
    counted.summary.local_changes = std::move(local_changes);
    counted.metadata_applied = check.metadata_applied;
    counted.favorites_changed = check.favorites_changed;
    counted.metadata_conflicts = check.metadata_conflicts;
    counted.reviews_changed = check.reviews_changed;
    counted.reviews_prepared = prepared;
    return counted;
}

models::CloudUpdateSummary summary_of(CountedCheck counted) { return std::move(counted.summary); }

CheckEvents check_events(const CountedCheck& counted) {
    CheckEvents chosen;
    const bool updates = !counted.summary.updates.empty();
    // One reason has to cover all changes, and an available update wins: one update plus two
    // applied metadata changes gives CloudUpdateAvailable, the two changes alone give
    // MetadataChanged.
    if (updates || counted.metadata_applied > 0 || counted.favorites_changed > 0 ||
        counted.metadata_conflicts > 0)
        chosen.inventory = updates ? models::InventoryChangeReason::CloudUpdateAvailable
                                   : models::InventoryChangeReason::MetadataChanged;
    // Metadata conflicts raise both events, whereas changed favourites alone leave the reviews
    // unannounced.
    chosen.reviews =
        counted.reviews_prepared > 0 || counted.metadata_conflicts > 0 || counted.reviews_changed > 0;
    return chosen;
}

void publish_check_events(download::AppEvents& events, download::CloudDownloadService& service,
                          const CheckEvents& chosen) {
    if (chosen.inventory)
        if (auto state = service.app_state()) events.push_inventory(*state, *chosen.inventory);
    if (chosen.reviews) publish_reviews(events, service);
}

void publish_reviews(download::AppEvents& events, download::CloudDownloadService& service) {
    if (auto items = service.reviews()) events.push_reviews(*items);
}

Result<models::ChangePlan> apply_cloud_updates_with(const CloudAuth& auth, SyncService& service,
                                                    const models::CloudUpdateSelection& selection,
                                                    const catalog::CatalogHttpHandle& catalog_http,
                                                    const download::BundleHttp& bundle_http) {
    const auto root = QM_TRY(require_library(service));
    const database::connection_reuse::Scope reuse(database::connection_reuse::library_database_file(root));
    LinksReadAhead links(service, auth.has_session());
    const auto catalog = QM_TRY(signed_in_catalog(auth, catalog_http));
    // The check is run afresh, so the selection is matched against what is pending now, not
    // against an earlier summary.
    const auto check = QM_TRY(check_with_catalog(service, catalog, &links));
    const auto chosen = QM_TRY(select_updates(check.pending, selection));
    return prepare_update_plan(std::nullopt, chosen, catalog, bundle_http, service);
}

}  // namespace quenmarrow::cloud::sync
