// The download commands: a chosen set of cloud skills prepared as one import
// plan, and one named revision installed at once. Each call is one job on the
// blocking pool with catalog and bundle clients of its own; an installation's
// uploads are queued afterwards on a task, since that step awaits pool jobs.
#pragma once

#include "shell/command_registry.h"

namespace quenmarrow::shell {

void register_cloud_download_commands(CommandRegistry& registry);

}  // namespace quenmarrow::shell
