// Whatever a preparation or a failed installation left (held updates, naming
// reviews, discarded staging) is pushed before the answer, so the page never
// shows a state the attempt changed.
#include "shell/cloud_download_commands.h"

#include "cloud/catalog/catalog_http.h"
#include "cloud/download/bundle_http.h"
#include "cloud/download/install_revision.h"
#include "cloud/download/prepare_download.h"
#include "cloud/download/staging_steps.h"
#include "cloud/download_service/library_download_service.h"
#include "service/quenmarrow_service.h"
#include "shell/job_answer.h"
#include "shell/plan_confirmation.h"
#include "shell/shell_app_events.h"

namespace quenmarrow::shell {

namespace {

using Auth = std::shared_ptr<cloud::CloudAuth>;
using Service = std::shared_ptr<service::QuenmarrowService>;
namespace download = cloud::download;

// Shared by both commands, so they hand the same failure text to their JobAnswer.
JobAnswer download_answer(AnswerLater later) {
    return JobAnswer(std::move(later), std::string(download::kDownloadTaskFailed));
}

void prepare_cloud_download(AnswerLater later, const AppHandle& app, Auth auth, Service service,
                            std::vector<std::string> cloud_skill_ids) {
    // The job may run after this function has returned, so it owns copies of the handle and the
    // shared pointers, and the ids are moved into it. Capturing `app` by reference would leave it
    // dangling.
    answer_from_job(download_answer(std::move(later)),
                    [app, auth, service, ids = std::move(cloud_skill_ids)](const JobAnswer& answer) {
                        download::LibraryDownloadService downloads(service);
                        // The plan is kept instead of answered at once, because the events below
                        // have to go out first.
                        auto plan = answer.guarded([&] {
                            return download::prepare_cloud_download_with(
                                *auth, downloads, ids, std::make_shared<cloud::catalog::HttpCatalogClient>(),
                                std::make_shared<download::HttpBundleClient>());
                        });
                        // Published for a finished plan and a failed one alike;
                        // install_cloud_revision does this only on failure.
                        ShellAppEvents events(app);
                        download::publish_after_preparation(events, downloads);
                        answer.answer(shell::answer(plan));
                    });
}

// Runs in up to two stages: the blocking job installs the revision and reads the state, then a
// task does the follow-up and answers. Each path answers once, and the failure paths end in the
// first stage.
void install_cloud_revision(AnswerLater later, const AppHandle& app, Auth auth, Service service,
                            std::string organization_id, std::string skill_id, std::string revision_id,
                            std::string expected_hash) {
    // Gathers the four strings into one value that the job can own.
    download::RevisionInstall install{std::move(organization_id), std::move(skill_id), std::move(revision_id),
                                      std::move(expected_hash)};
    answer_from_job(download_answer(std::move(later)), [app, auth, service, install = std::move(install)](
                                                           const JobAnswer& answer) {
        download::LibraryDownloadService downloads(service);
        auto plan = answer.guarded([&] {
            return download::install_revision(
                *auth, downloads, std::make_shared<cloud::catalog::HttpCatalogClient>(),
                std::make_shared<download::HttpBundleClient>(), install, std::nullopt);
        });
        if (!plan) {
            ShellAppEvents events(app);
            download::publish_after_preparation(events, downloads);
            return answer.answer(std::unexpected(Rejection(plan.error())));
        }
        // From here on the installation has succeeded, and the state is needed only for the
        // follow-up.
        auto state = service->app_state();
        // A failed state read does not turn the finished installation into an error: the plan is
        // answered, and after_plan_confirmed is skipped because it needs the state.
        if (!state) return answer.answer(answer_record(*plan));
        // Queueing the uploads awaits pool jobs of its own: never inside this job.
        answer_from_task(answer, [app, auth, service,
                                  confirmed = models::ConfirmResult{std::move(*plan), std::move(*state)}](
                                     const JobAnswer& finished) mutable {
            // `confirmed` is moved out of the closure, which is why the lambda is mutable and can
            // do its work only once. The answer waits for this step and carries the plan it hands
            // back, not the one captured above.
            auto result = after_plan_confirmed(app, service, auth, std::move(confirmed));
            finished.answer(answer_record(result.plan));
        });
    });
}

}  // namespace

void register_cloud_download_commands(CommandRegistry& registry) {
    registry.add("prepare_cloud_download", &prepare_cloud_download);
    registry.add("install_cloud_revision", &install_cloud_revision);
}

}  // namespace quenmarrow::shell
