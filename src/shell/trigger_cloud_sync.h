// Wakes the background cloud sync loop once, when its scheduler is shared
// state; does nothing otherwise. Never fails and never blocks.
#pragma once

#include "shell/app_handle.h"

namespace quenmarrow::shell {

void trigger_cloud_sync(const AppHandle& app);
// The wake of a cloud library load, which the loop's own events make the page
// ask for: none while a pass runs or shortly after one was reported.
void wake_cloud_sync_for_library_load(const AppHandle& app);

}  // namespace quenmarrow::shell
