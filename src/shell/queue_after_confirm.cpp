/*
 * Works out which uploads a change plan calls for and queues them in the service. The calling task
 * goes through two blocking jobs in turn: the first reads the cloud links, the second writes the
 * rows, and the choice between them is made on the calling task from those links and the sign-in
 * state. An error from either job ends the call.
 */
#include "shell/queue_after_confirm.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <future>

#include "cloud/cloud_auth.h"
#include "cloud/upload/publish_requests.h"
#include "service/quenmarrow_service.h"

namespace quenmarrow::shell {

namespace {

// One job on the blocking pool, awaited. A job that throws, or that the
// stopping runtime drops (its promise broken), fails instead of hanging.
template <class T>
Result<T> upload_job(const AppHandle& app, std::function<Result<T>()> job) {
    // Shared because std::function needs a copyable callable and a promise can only be moved.
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    app.runtime().spawn_blocking([promise, job = std::move(job)] {
        try {
            // An error the job returns is an ordinary value here and reaches the caller unchanged;
            // only a throw takes the other path.
            promise->set_value(job());
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    // Drops the caller's own hold on the promise. Were it kept, a job dropped unrun would leave
    // the promise unbroken and the wait below would never end.
    promise.reset();
    try {
        return future.get();
    } catch (...) {
        return fail("Cloud upload task failed");
    }
}

}  // namespace

Result<bool> queue_after_confirm(const AppHandle& app, const std::shared_ptr<cloud::CloudAuth>& auth,
                                 const std::shared_ptr<service::QuenmarrowService>& service,
                                 const models::ChangePlan& plan) {
    // A null auth counts as signed out.
    const bool signed_in = auth && auth->has_session();
    const auto links = QM_TRY(upload_job<std::vector<database::LocalCloudLink>>(
        app, [service] { return service->local_cloud_links(); }));
    auto is_linked = [&](std::string_view skill_id) {
        return std::any_of(links.begin(), links.end(),
                           [&](const auto& link) { return link.skill_id == skill_id; });
    };
    auto requests = cloud::upload::publish_requests_for_plan(plan, is_linked, signed_in);
    // With nothing to queue, the second job is never posted.
    if (requests.empty()) return false;
    const auto queued = QM_TRY(upload_job<std::vector<std::string>>(
        app, [service, requests = std::move(requests)] { return service->enqueue_cloud_uploads(requests); }));
    return !queued.empty();
}

}  // namespace quenmarrow::shell
