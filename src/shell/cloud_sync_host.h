// The background sync loop over this application: each pass takes the shared
// CloudAuth and service (as a LibrarySyncService) afresh and reports through
// ShellAppEvents; between passes the loop holds only a weak handle, so the
// shared state, its scheduler among it, can be dropped and the loop joined.
#pragma once

#include "cloud/sync/sync_loop.h"
#include "shell/app_handle.h"

namespace quenmarrow::shell {

cloud::sync::SyncLoopHost cloud_sync_host(const AppHandle& app,
                                          cloud::sync::SyncWait wait = cloud::sync::wait_for_wake);

// Starts the loop and shares its scheduler; a scheduler shared earlier (a test's) stays and none starts.
void start_cloud_sync(const AppHandle& app);

}  // namespace quenmarrow::shell
