// The pass repeats one iteration while requests were folded into it. Each
// iteration reads its rows, favourites and catalog once; every library,
// file and network step is a job of its own, awaited before the next.
#include "cloud/upload/run_outbox.h"

#include <vector>

#include "cloud/catalog/loading.h"
#include "cloud/cloud_auth.h"
#include "cloud/upload/apply_outcome.h"
#include "cloud/upload/flush_favorites.h"
#include "cloud/upload/upload_job.h"
#include "cloud/upload/upload_one.h"
#include "service/quenmarrow_service.h"

namespace quenmarrow::cloud::upload {

namespace {

constexpr std::string_view kCatalogUnreachable = "Offline: the cloud library could not be reached";
constexpr std::string_view kSignInAgain = "Sign in again to upload";

// Holds references only, so the objects behind them must outlive each iteration; run_outbox_with
// keeps them for the whole pass.
struct Clients {
    const CloudAuth& auth;
    const catalog::CatalogHttpHandle& catalog_http;
    const UploadHttp& upload_http;
};

std::vector<database::CloudOutboxRow> kept_rows(std::vector<database::CloudOutboxRow> rows, bool take_failed) {
    std::erase_if(rows, [&](const auto& row) {
        return !(row.status == "pending" || (take_failed && row.status == "failed"));
    });
    return rows;
}

Result<std::size_t> run_iteration(service::QuenmarrowService& service, const Clients& clients, bool take_failed) {
    const auto favorites = QM_TRY(upload_job([&] { return service.favorite_outbox(); }));
    const auto rows = kept_rows(QM_TRY(upload_job([&] { return service.cloud_outbox(); })), take_failed);
    // Both queues are read before the catalog, so a pass with nothing to send makes no network
    // request.
    if (rows.empty() && favorites.empty()) return 0;

    // Whatever escapes the load counts as Unavailable, and so is reported on the rows as being
    // offline.
    auto loaded = run_blocking_job([&] { return catalog::load_organization_catalog(clients.catalog_http, clients.auth); },
                                   catalog::CatalogError::Unavailable);
    if (!loaded) {
        const auto message =
            std::string(loaded.error() == catalog::CatalogError::Refused ? kSignInAgain : kCatalogUnreachable);
        // Without a catalog nothing can be sent, so each row taken gets the reason and is set to
        // pending, including failed rows taken for a retry. The queued favourites are left as they
        // are and are not in the returned count.
        for (const auto& row : rows)
            QM_TRY(upload_job([&] { return service.update_cloud_outbox(row.id, "pending", message, 1); }));
        return rows.size();
    }
    // Signed out: everything stays as it is for a later pass.
    if (!*loaded) return 0;
    // The outer dereference takes the result's value, the inner one the catalog itself; both were
    // tested above.
    const auto& catalog = **loaded;

    QM_TRY(upload_job([&] { return flush_favorite_outbox(service, clients.upload_http, catalog, favorites); }));
    for (const auto& row : rows) {
        // Sending a row and applying its outcome form one job. An error returned by upload_one
        // becomes a failed outcome of that row, so the rows after it still run. An error from
        // apply_outcome, or anything that escapes the job, ends the iteration and the pass.
        QM_TRY(upload_job([&]() -> Result<void> {
            auto outcome = upload_one(service, clients.upload_http, catalog, row);
            if (!outcome) outcome = UploadOutcome::failed(outcome.error().message());
            return apply_outcome(service, row, *outcome);
        }));
    }
    return rows.size() + favorites.size();
}

}  // namespace

Result<std::size_t> run_outbox(const CloudAuth& auth, const std::shared_ptr<service::QuenmarrowService>& service,
                               bool retry_failed) {
    const catalog::CatalogHttpHandle catalog_http = std::make_shared<catalog::HttpCatalogClient>();
    const UploadHttpHandle upload_http = std::make_shared<HttpUploadClient>();
    return run_outbox_with(auth, service, catalog_http, upload_http, retry_failed);
}

Result<std::size_t> run_outbox_with(const CloudAuth& auth, const std::shared_ptr<service::QuenmarrowService>& service,
                                    const catalog::CatalogHttpHandle& catalog_http,
                                    const UploadHttpHandle& upload_http, bool retry_failed) {
    const auto pass = service->begin_outbox_pass(retry_failed);
    if (!pass) return 0;
    // Dropped while armed (an error, or an escape) it frees the pass state and any owed rerun.
    service::OutboxFlightGuard guard(service, *pass);
    const Clients clients{auth, catalog_http, *upload_http};
    // A row handled again in a later iteration is counted again, so this is the number of
    // handlings, not of distinct rows.
    std::size_t total = 0;
    bool take_failed = retry_failed;
    while (true) {
        total += QM_TRY(run_iteration(*service, clients, take_failed));
        const auto next = service->complete_outbox_iteration(*pass);
        if (!next) break;
        // The flag is never lowered: a pass begun with false, then asked for true and later for
        // false, runs its iterations with false, true, true.
        take_failed = take_failed || *next;
    }
    // Reached only when the loop ends normally; an error returned from an iteration skips it and
    // leaves the guard armed.
    guard.disarm();
    return total;
}

}  // namespace quenmarrow::cloud::upload
