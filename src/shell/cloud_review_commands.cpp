// The Review screen's cloud decisions and the page's automatic installs. Each
// call makes its own production clients and runs the operation as one job on
// the blocking pool. An automatic install announces its outcome (any failure,
// an invalid target included, as a failed update), then the reviews. A refused
// update or local-change decision pushes the review list first: the re-checks
// may have renewed a review, given it a token or reopened it on the way. A
// resolved metadata conflict pushes its events and starts a pass, which
// finishes an upload row that waited for it.
#include "shell/cloud_review_commands.h"

#include "cloud/catalog/catalog_http.h"
#include "cloud/download/bundle_http.h"
#include "cloud/sync/automatic_install.h"
#include "cloud/sync/local_change_decision.h"
#include "cloud/sync/reviewed_update.h"
#include "cloud/sync/update_check.h"
#include "cloud/sync/update_commands.h"
#include "cloud/sync_service/library_sync_service.h"
#include "cloud/sync_service/resolve_metadata_conflict.h"
#include "models/update_consent.h"
#include "service/quenmarrow_service.h"
#include "shell/events.h"
#include "shell/job_answer.h"
#include "shell/outbox_pass.h"
#include "shell/run_blocking.h"
#include "shell/shell_app_events.h"

namespace quenmarrow::shell {

namespace {

using Auth = std::shared_ptr<cloud::CloudAuth>;
using Service = std::shared_ptr<service::QuenmarrowService>;
namespace sync = cloud::sync;

// The three commands that answer from a job share this failure text; resolve_metadata_conflict
// uses the same text without a JobAnswer.
JobAnswer review_answer(AnswerLater later) {
    return JobAnswer(std::move(later), std::string(sync::kUpdateTaskFailed));
}

// Returns once the job is handed over, so the closure owns everything it uses: copies of the
// handle and the shared pointers, and the moved review id and consent.
void apply_update_review(AnswerLater later, const AppHandle& app, Auth auth, Service service,
                         std::string review_id, models::UpdateConsent consent) {
    answer_from_job(review_answer(std::move(later)),
                    [app, auth, service, review_id = std::move(review_id),
                     consent = std::move(consent)](const JobAnswer& answer) {
                        sync::LibrarySyncService library(service);
                        auto plan = answer.guarded([&] {
                            return sync::apply_update_review_with(
                                *auth, library, std::make_shared<cloud::catalog::HttpCatalogClient>(),
                                std::make_shared<cloud::download::HttpBundleClient>(), review_id, consent);
                        });
                        // Sent after every attempt, successful or refused, and before the answer,
                        // so the page has the current reviews when its call returns.
                        ShellAppEvents events(app);
                        sync::publish_reviews(events, library);
                        answer.answer(shell::answer(plan));
                    });
}

// Built like apply_update_review, with the token of the review and the user's choice passed to the
// operation in place of a consent.
void resolve_local_change(AnswerLater later, const AppHandle& app, Auth auth, Service service,
                          std::string review_id, models::LocalChangeChoice choice, std::string review_token) {
    answer_from_job(review_answer(std::move(later)),
                    [app, auth, service, review_id = std::move(review_id), choice,
                     review_token = std::move(review_token)](const JobAnswer& answer) {
                        sync::LibrarySyncService library(service);
                        auto plan = answer.guarded([&] {
                            return sync::resolve_local_change_with(
                                *auth, library, std::make_shared<cloud::catalog::HttpCatalogClient>(),
                                std::make_shared<cloud::download::HttpBundleClient>(), review_id, review_token,
                                choice);
                        });
                        // Only a refusal publishes here; when there is a plan, the plan alone is
                        // answered and no review event is sent from this command.
                        if (!plan) {
                            ShellAppEvents events(app);
                            sync::publish_reviews(events, library);
                        }
                        answer.answer(shell::answer(plan));
                    });
}
void cloud_automatic_install(AnswerLater later, const AppHandle& app, Auth auth, Service service,
                             std::string organization_id, std::string skill_id, std::string revision_id,
                             std::string expected_hash) {
    // The four strings are packed in this order into one target that the job owns for its whole
    // run.
    sync::AutomaticInstallRequest target{std::move(organization_id), std::move(skill_id), std::move(revision_id),
                                         std::move(expected_hash)};
    answer_from_job(review_answer(std::move(later)),
                    [app, auth, service, target = std::move(target)](const JobAnswer& answer) {
                        sync::LibrarySyncService library(service);
                        // Passed as a plain object, unlike the catalog client, so it has to
                        // outlive the guarded call; being a local of the job, it does.
                        const cloud::download::HttpBundleClient bundles;
                        auto outcome = answer.guarded([&] {
                            return sync::cloud_automatic_install_with(
                                *auth, library, std::make_shared<cloud::catalog::HttpCatalogClient>(), bundles,
                                target);
                        });
                        // Chosen from the outcome before it is answered. An install that returned
                        // an error gives CloudUpdateFailed, while a completed one gives whatever
                        // inventory_reason_of maps its outcome to.
                        const auto reason = outcome ? sync::inventory_reason_of(*outcome)
                                                    : models::InventoryChangeReason::CloudUpdateFailed;
                        ShellAppEvents events(app);
                        // Goes out before the answer on both paths, so a failed install is
                        // announced to the page as well as returned to the caller.
                        sync::publish_check_events(events, library, {reason, true});
                        answer.answer(shell::answer(outcome));
                    });
}

// Takes no AnswerLater: the body waits for its blocking job and returns the outcome itself. The
// events and the pass therefore run on the calling thread, after the job has ended.
CommandOutcome resolve_metadata_conflict(const AppHandle& app, Auth auth, Service service, std::string review_id,
                                         models::LocalChangeChoice choice) {
    cloud::catalog::CatalogHttpHandle catalog_http = std::make_shared<cloud::catalog::HttpCatalogClient>();
    cloud::upload::UploadHttpHandle upload_http = std::make_shared<cloud::upload::HttpUploadClient>();
    // Captures by value, so the job holds its own references to the account, the service and both
    // clients. The result has two layers: the outer one tells whether the job completed, the inner
    // one whether the conflict was resolved.
    auto resolved = run_blocking<Result<void>>(app.runtime(), [=] {
        return cloud::sync::resolve_metadata_conflict_with(*auth, *service, catalog_http, upload_http, review_id,
                                                           choice);
    });
    // The outer layer has to be checked first, since the inner result exists only if the job
    // completed. A job that did not complete gets the general text, a refused resolution its own
    // error; neither emits an event.
    if (!resolved) return std::unexpected(Rejection(CoreError(std::string(cloud::sync::kUpdateTaskFailed))));
    if (!*resolved) return std::unexpected(Rejection(resolved->error()));
    // The conflict is already resolved at this point, so a failed state read only drops the
    // inventory event. The reviews, the pass and the null answer still follow, whereas
    // announce_saved in the catalog commands rejects in the same situation.
    if (auto state = service->app_state())
        emit_inventory(app, std::move(*state), models::InventoryChangeReason::MetadataChanged);
    emit_current_reviews(app, *service);
    // Started after the resolution has succeeded, so the pass works on its result. The answer does
    // not report how the pass ends.
    spawn_outbox_pass(app);
    return JsonText(nullptr);
}

}  // namespace

// The first three handlers take an AnswerLater and return nothing, while the last returns its
// outcome; both shapes are registered the same way.
void register_cloud_review_commands(CommandRegistry& registry) {
    registry.add("cloud_automatic_install", &cloud_automatic_install);
    registry.add("apply_update_review", &apply_update_review);
    registry.add("resolve_local_change", &resolve_local_change);
    registry.add("resolve_metadata_conflict", &resolve_metadata_conflict);
}

}  // namespace quenmarrow::shell
