// The last step before the process ends (after the window loop returned): ask
// the cloud sync loop to stop, then wait until this library's changes are held,
// so an apply in progress finishes and no new one starts before the exit. A
// change that runs past `cap` is cut anyway; the next start recovers it.
#pragma once

#include <chrono>

#include "shell/app_handle.h"

namespace quenmarrow::shell {

inline constexpr std::chrono::milliseconds kExitHoldCap{30'000};

void cloud_sync_exit(const AppHandle& app, std::chrono::milliseconds cap = kExitHoldCap);

}  // namespace quenmarrow::shell
