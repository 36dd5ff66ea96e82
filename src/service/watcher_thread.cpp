// The watcher thread: one reconciliation per burst of events, after 300 ms
// without a new one. The stop flag is read after every wait, so a retired
// generation never reconciles and never calls the callback.
#include "service/watcher_thread.h"

#include "service/quenmarrow_service.h"

namespace quenmarrow::service {

void run_watcher_thread(SignalChannel::Receiver receiver, const std::atomic<bool>& stop,
                        const WatcherThreadInputs& inputs) {
    using Outcome = SignalChannel::Receiver::Outcome;
    auto stopped = [&] { return stop.load(std::memory_order_acquire); };
    for (;;) {
        if (receiver.receive() == Outcome::closed) return;
        while (!stopped() && receiver.receive_for(kQuietWindow) == Outcome::signal) {
        }
        if (stopped()) return;
        std::optional<WatchUpdate> update;
        {
            auto temporary =
                QuenmarrowService::create(inputs.settings_path, inputs.manager, inputs.leftover_scan_done);
            auto reconciled = temporary->reconcile_watch_event_for_watcher(inputs.root, stop);
            // A failed reconciliation is dropped; the next burst tries again.
            if (reconciled) update = std::move(*reconciled);
        }
        if (update && stopped()) return;
        if (update && (update->state_changed || update->reviews_changed) && inputs.callable &&
            *inputs.callable)
            (*inputs.callable)(*update);
    }
}

}  // namespace quenmarrow::service
