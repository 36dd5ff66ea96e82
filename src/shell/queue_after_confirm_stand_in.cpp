// Temporary body of queue_after_confirm until the publishing branch lands its own.
#include <algorithm>

#include "cloud/cloud_auth.h"
#include "service/quenmarrow_service.h"
#include "shell/queue_after_confirm.h"
#include "shell/run_blocking.h"

namespace quenmarrow::shell {

// Answers true only when the service returned at least one queued entry; a plan that yields no
// request answers false without a second job.
Result<bool> queue_after_confirm(const AppHandle& app, const std::shared_ptr<cloud::CloudAuth>& auth,
                                 const std::shared_ptr<service::QuenmarrowService>& service,
                                 const models::ChangePlan& plan) {
    const bool signed_in = auth && auth->has_session();
    using Links = Result<std::vector<database::LocalCloudLink>>;
    auto links = run_blocking<Links>(app.runtime(), [service] { return service->local_cloud_links(); });
    // Two layers of failure: the outer one means the job did not complete and gets the fixed text,
    // the inner one is the service's own error and is passed on by the next line.
    if (!links) return fail("Cloud upload task failed");
    const auto linked_list = QM_TRY(std::move(*links));
    auto linked = [&](std::string_view id) {
        return std::any_of(linked_list.begin(), linked_list.end(),
                           [&](const auto& link) { return link.skill_id == id; });
    };
    std::vector<service::UploadRequest> requests;
    // A plan in any other status yields no requests, whatever its operations are.
    if (plan.status == models::ChangePlanStatus::Completed) {
        for (const auto& operation : plan.operations) {
            std::optional<std::string> id;
            if (const auto* commit = std::get_if<models::CommitImport>(&operation)) {
                // An import with cloud set is passed over. Otherwise being signed in is enough,
                // and when signed out the skill must already have a link.
                if (!commit->cloud && (signed_in || linked(commit->skill_id))) id = commit->skill_id;
            } else if (const auto* change = std::get_if<models::CommitExternalChange>(&operation)) {
                // An external change needs an existing link; being signed in does not count here.
                if (linked(change->skill_id)) id = change->skill_id;
            }
            // One request per skill: operations for "a", "b" and "a" again give two requests, in
            // the order the skills first appear.
            if (id && std::none_of(requests.begin(), requests.end(),
                                   [&](const auto& r) { return r.skill_id == *id; }))
                requests.push_back({*id, std::nullopt});
        }
    }
    if (requests.empty()) return false;
    using Queued = Result<std::vector<std::string>>;
    auto queued = run_blocking<Queued>(
        app.runtime(), [service, requests] { return service->enqueue_cloud_uploads(requests); });
    if (!queued) return fail("Cloud upload task failed");
    return !QM_TRY(std::move(*queued)).empty();
}

}  // namespace quenmarrow::shell
