// Reading the conflict, taking the cloud side and checking the link are jobs
// whose escape is "Cloud skill update task failed"; the push side's are
// "Cloud upload task failed". Nothing is undone after a later failure.
#include "cloud/sync_service/resolve_metadata_conflict.h"

#include <algorithm>

#include "cloud/blocking_job.h"
#include "cloud/catalog/loading.h"
#include "cloud/upload/patch_skill_metadata.h"
#include "cloud/upload/upload_job.h"

namespace quenmarrow::cloud::sync {

namespace {

template <class F>
auto update_job(F&& step) {
    return run_blocking_job(std::forward<F>(step), CoreError(std::string(kUpdateTaskFailed)));
}

constexpr std::string_view kNoLink = "This skill has no cloud link to update";

// Flattens two layers into one Result. The load itself can fail, with one message for Refused and
// another for the other errors, and a load that succeeded can still hold nothing, which counts as
// not signed in.
Result<catalog::OrganizationCatalog> signed_in_catalog(const CloudAuth& auth,
                                                       const catalog::CatalogHttpHandle& catalog_http) {
    auto loaded = run_blocking_job([&] { return catalog::load_organization_catalog(catalog_http, auth); },
                                   catalog::CatalogError::Unavailable);
    if (!loaded)
        return fail(loaded.error() == catalog::CatalogError::Refused
                        ? "desktop sign-in was rejected"
                        : "Offline: the cloud library could not be reached");
    if (!*loaded) return fail("desktop sign-in is required");
    // Moves the catalog out through the Result and then the optional; both were checked above, so
    // neither dereference meets an empty one.
    return std::move(**loaded);
}

// Pushes the local metadata and succeeds only once the local link shows it. The upload outcome
// alone does not settle this: Done and Unchanged both get past the checks on its kind.
Result<void> keep_mine(const CloudAuth& auth, service::QuenmarrowService& service,
                       const catalog::CatalogHttpHandle& catalog_http, const upload::UploadHttp& upload_http,
                       const models::OpenMetadataConflict& conflict) {
    const auto source = QM_TRY(upload::upload_job([&] { return service.cloud_upload_source(conflict.skill_id); }));
    // Checked before the catalog is loaded, so a skill without a link fails without needing a
    // sign-in.
    if (!source || !source->cloud_link) return fail(std::string(kNoLink));
    const auto catalog = QM_TRY(signed_in_catalog(auth, catalog_http));
    const auto outcome = QM_TRY(
        upload::push_linked_metadata(service, upload_http, catalog, *source, conflict.cloud_metadata_version));
    using Kind = upload::UploadOutcome::Kind;
    if (outcome.kind == Kind::Conflict) return fail(outcome.message);
    if (outcome.kind == Kind::Failed || outcome.kind == Kind::Pending)
        return fail("The cloud did not accept the local metadata");
    // Read again because source->cloud_link dates from before the push.
    const auto links = QM_TRY(update_job([&] { return service.local_cloud_links(); }));
    auto link = std::find_if(links.begin(), links.end(),
                             [&](const auto& each) { return each.skill_id == conflict.skill_id; });
    // The link must have reached at least the conflict's version: for a conflict at 7, a link at 7
    // or 9 passes, while 6, no version or no link fails.
    if (link == links.end() || !link->cloud_metadata_version ||
        *link->cloud_metadata_version < conflict.cloud_metadata_version)
        return fail("The cloud did not confirm the metadata update");
    return {};
}

// Nothing else re-arms a row that waited for this conflict: without this
// the upload banner would show the conflict for good.
Result<void> rearm_conflict_row(service::QuenmarrowService& service, std::string_view skill_id) {
    // A conflict that is still open, for example after a skipped update, leaves the waiting row as
    // it is.
    if (QM_TRY(update_job([&] { return service.metadata_conflict_open(skill_id); }))) return {};
    const auto rows = QM_TRY(update_job([&] { return service.cloud_outbox(); }));
    // Looks for the status text that row_status in apply_outcome.cpp gives a conflicting upload;
    // changing it there alone would stop rows from being queued again.
    const bool waiting = std::any_of(rows.begin(), rows.end(), [&](const auto& row) {
        return row.skill_id == skill_id && row.status == "conflict";
    });
    if (waiting) QM_TRY(update_job([&] { return service.enqueue_cloud_metadata_push(skill_id); }));
    return {};
}

}  // namespace

Result<void> resolve_metadata_conflict_with(const CloudAuth& auth, service::QuenmarrowService& service,
                                            const catalog::CatalogHttpHandle& catalog_http,
                                            const upload::UploadHttpHandle& upload_http, std::string_view review_id,
                                            models::LocalChangeChoice choice) {
    const auto conflict = QM_TRY(update_job([&] { return service.metadata_conflict(review_id); }));
    // Any choice other than TakeCloud takes the else branch, so a new enumerator would push the
    // local metadata unless it gets its own case here.
    if (choice == models::LocalChangeChoice::TakeCloud) {
        // A skipped update (a local edit since) leaves the review open and still succeeds.
        QM_TRY(update_job([&] { return service.apply_cloud_metadata({conflict.cloud_apply}); }));
    } else {
        QM_TRY(keep_mine(auth, service, catalog_http, *upload_http, conflict));
    }
    return rearm_conflict_row(service, conflict.skill_id);
}

}  // namespace quenmarrow::cloud::sync
