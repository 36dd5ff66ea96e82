// The library service's part of start-up: create the service, install its
// event callback, restore folder access, recover interrupted plans, start the
// watchers, share the catalog cache, CloudAuth and then the service, and start
// one cloud outbox pass. A failed restore skips recovery and the watchers; a failed watcher
// start is only printed.
#pragma once

#include <filesystem>
#include <memory>

#include "service/quenmarrow_service.h"
#include "shell/app_handle.h"
#include "shell/setup.h"

namespace quenmarrow::shell {

// Steps 5 to 11 for a service made from the settings path.
Result<void> start_library_services(const AppHandle& app, const std::filesystem::path& settings_path);
// Steps 6 to 11 for a given service.
Result<void> start_library_service(const AppHandle& app, std::shared_ptr<service::QuenmarrowService> service);
// The hooks app/main.cpp passes: the confinement root's check and the service start.
StartupSteps library_startup_steps();

}  // namespace quenmarrow::shell
