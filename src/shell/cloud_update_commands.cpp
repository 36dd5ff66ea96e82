// A failed check or apply still pushes the review list: the work done before
// the failure (roles, reviews, metadata, recorded checks) stays stored.
#include "shell/cloud_update_commands.h"

#include "cloud/catalog/catalog_http.h"
#include "cloud/download/bundle_http.h"
#include "cloud/sync/update_check.h"
#include "cloud/sync/update_commands.h"
#include "cloud/sync_service/library_sync_service.h"
#include "service/quenmarrow_service.h"
#include "shell/job_answer.h"
#include "shell/shell_app_events.h"

namespace quenmarrow::shell {

namespace {

using Auth = std::shared_ptr<cloud::CloudAuth>;
using Service = std::shared_ptr<service::QuenmarrowService>;
namespace sync = cloud::sync;

// Both commands build their answer here and so carry the same task-failed text.
JobAnswer update_answer(AnswerLater later) {
    return JobAnswer(std::move(later), std::string(sync::kUpdateTaskFailed));
}

void check_cloud_updates(AnswerLater later, const AppHandle& app, Auth auth, Service service) {
    // The job can still run after this function has returned, so the closure owns copies of the
    // handle and of both shared pointers; a captured reference to `app` could dangle.
    answer_from_job(update_answer(std::move(later)), [app, auth, service](const JobAnswer& answer) {
        sync::LibrarySyncService library(service);
        ShellAppEvents events(app);
        const cloud::download::HttpBundleClient bundles;
        auto counted = answer.guarded([&] {
            return sync::check_cloud_updates_counted(
                *auth, library, std::make_shared<cloud::catalog::HttpCatalogClient>(), bundles);
        });
        // Without counts there is nothing to choose check events from, so only the review list is
        // pushed, ahead of the rejection.
        if (!counted) {
            sync::publish_reviews(events, library);
            return answer.answer(std::unexpected(Rejection(counted.error())));
        }
        // The events are derived while `counted` is still whole; the next statement moves it into
        // the summary, so the two cannot trade places.
        sync::publish_check_events(events, library, sync::check_events(*counted));
        answer.answer(answer_record(sync::summary_of(std::move(*counted))));
    });
}

void apply_cloud_updates(AnswerLater later, const AppHandle& app, Auth auth, Service service,
                         models::CloudUpdateSelection selection) {
    // The selection moves into the closure because the job reads it later than this call's own
    // parameters live.
    answer_from_job(update_answer(std::move(later)), [app, auth, service, selection = std::move(selection)](
                                                         const JobAnswer& answer) {
        sync::LibrarySyncService library(service);
        const cloud::download::HttpBundleClient bundles;
        auto plan = answer.guarded([&] {
            return sync::apply_cloud_updates_with(
                *auth, library, selection, std::make_shared<cloud::catalog::HttpCatalogClient>(), bundles);
        });
        ShellAppEvents events(app);
        // Pushed before `plan` is looked at, so a success and a failure take the same path.
        sync::publish_reviews(events, library);
        // The qualifier is needed because the lambda's parameter `answer` hides the function
        // template of that name.
        answer.answer(shell::answer(plan));
    });
}

}  // namespace

void register_cloud_update_commands(CommandRegistry& registry) {
    // The leading AnswerLater selects the `add` overload for late answers and is not matched
    // against the row, which lists only the parameters after it.
    registry.add("check_cloud_updates", &check_cloud_updates);
    registry.add("apply_cloud_updates", &apply_cloud_updates);
}

}  // namespace quenmarrow::shell
