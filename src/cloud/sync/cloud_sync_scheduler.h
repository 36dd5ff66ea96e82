// The handle of the background cloud sync loop, shared so that commands can
// wake it. `wake` remembers one signal while the loop is busy; `stop` is read
// by the loop (acquire) after every wait, and nothing in this system sets it.
#pragma once

#include <atomic>
#include <memory>

#include "common/wake_notification.h"

namespace quenmarrow::cloud::sync {

struct CloudSyncScheduler {
    std::shared_ptr<common::WakeNotification> wake = std::make_shared<common::WakeNotification>();
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);

    bool stopped() const { return stop->load(std::memory_order_acquire); }
};

}  // namespace quenmarrow::cloud::sync
