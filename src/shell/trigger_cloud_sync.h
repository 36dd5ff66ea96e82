// Wakes the background cloud sync loop once, when its scheduler is shared
// state; does nothing otherwise. Never fails and never blocks.
#pragma once

#include "shell/app_handle.h"

namespace quenmarrow::shell {

void trigger_cloud_sync(const AppHandle& app);

}  // namespace quenmarrow::shell
