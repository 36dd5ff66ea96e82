/*
 * Runs one upload pass in the background and tells the page about it only if the pass handled
 * something.
 */
#include "shell/outbox_pass.h"

#include <cstdio>

#include "cloud/cloud_auth.h"
#include "service/quenmarrow_service.h"
#include "shell/events.h"

namespace quenmarrow::shell {

void spawn_outbox_pass(const AppHandle& app) {
    // The whole pass runs on the blocking pool: its uploads may take minutes.
    app.runtime().spawn_blocking([app] {
        // Looked up when the job runs, not when it is posted; the shared pointers then keep the
        // objects alive throughout the pass.
        auto auth = app.state().get<cloud::CloudAuth>();
        auto service = app.state().get<service::QuenmarrowService>();
        if (!auth || !service) return;
        auto pass = app.state().get<OutboxPass>();
        if (!pass) return;
        // The last argument is retry_failed: a background pass does not ask for failed entries to
        // be retried.
        const auto handled = pass->run_outbox(auth, service, false);
        if (!handled) {
            std::fprintf(stderr, "Quenmarrow cloud upload pass failed: %s\n",
                         handled.error().message().c_str());
            return;
        }
        // Nothing handled means no event. Otherwise the state is read after the pass, so it
        // reflects the uploads.
        if (*handled == 0) return;
        if (auto state = service->app_state())
            emit_inventory(app, std::move(*state), models::InventoryChangeReason::CloudUpload);
    });
}

}  // namespace quenmarrow::shell
