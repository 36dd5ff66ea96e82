// A failed queueing never fails the confirmation: the plan is applied by then,
// so the error is printed and the pass is not started.
#include "shell/plan_confirmation.h"

#include <cstdio>

#include "cloud/cloud_auth.h"
#include "platform/dialogs/dialog_service.h"
#include "service/quenmarrow_service.h"
#include "shell/events.h"
#include "shell/isolated_test_mode.h"
#include "shell/outbox_pass.h"
#include "shell/queue_after_confirm.h"

namespace quenmarrow::shell {

namespace {

using Service = std::shared_ptr<service::QuenmarrowService>;
using Auth = std::shared_ptr<cloud::CloudAuth>;

CommandOutcome confirm_change_plan(const AppHandle& app, Service service, Auth auth, std::string plan_id) {
    // Refused before the plan is touched: it is neither cancelled nor confirmed.
    if (isolated_test_mode()) return std::unexpected(Rejection::domain_error(native_dialogs_disabled()));
    auto dialogs = app.state().get<platform::dialogs::DialogService>();
    if (!dialogs) return std::unexpected(Rejection(CoreError("The native dialog service is not available")));
    // Declining cancels the plan in the service and answers null, so for the page it is an
    // ordinary answer; only a cancel that fails is a rejection.
    if (!dialogs->confirm(std::string(kConfirmChangeTitle), std::string(kConfirmChangeMessage))) {
        auto cancelled = service->cancel_plan(plan_id);
        if (!cancelled) return std::unexpected(Rejection(cancelled.error()));
        return JsonText(nullptr);
    }
    auto confirmed = service->confirm_plan(plan_id);
    if (!confirmed) {
        // The current reviews are emitted before the rejection is returned, since this path never
        // reaches after_plan_confirmed, which pushes them on success.
        emit_current_reviews(app, *service);
        return std::unexpected(Rejection(confirmed.error()));
    }
    return answer_record(after_plan_confirmed(app, service, auth, std::move(*confirmed)));
}

}  // namespace

models::ConfirmResult after_plan_confirmed(const AppHandle& app, const Service& service, const Auth& auth,
                                           models::ConfirmResult result) {
    // Queueing comes before the pushes so that the state sent out can already include the queued
    // uploads.
    auto queued = queue_after_confirm(app, auth, service, result.plan);
    if (!queued)
        std::fprintf(stderr, "Quenmarrow could not queue a cloud upload: %s\n",
                     queued.error().message().c_str());
    // Two questions in one test: whether queueing succeeded, and whether it queued anything. A
    // plan with nothing to upload keeps its state and starts no pass.
    if (queued && *queued) {
        // The state in the result predates the queueing, so it is read again; if that read fails,
        // the earlier one stays and is still pushed and answered.
        if (auto state = service->app_state()) result.state = std::move(*state);
        spawn_outbox_pass(app);
    }
    // Runs whether or not queueing worked, because the plan is applied either way. The state is
    // copied here, so the returned result holds the same one.
    emit_inventory(app, result.state, models::InventoryChangeReason::ChangePlanCompleted);
    emit_current_reviews(app, *service);
    return result;
}

void register_plan_confirmation_commands(CommandRegistry& registry) {
    registry.add("confirm_change_plan", &confirm_change_plan);
}

}  // namespace quenmarrow::shell
