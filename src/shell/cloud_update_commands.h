// The update check and apply commands. Each call is one job on the blocking
// pool with catalog and bundle clients of its own, and answers from it; the
// events it pushes are chosen by the check's counts (cloud/sync/update_commands).
#pragma once

#include "shell/command_registry.h"

namespace quenmarrow::shell {

void register_cloud_update_commands(CommandRegistry& registry);

}  // namespace quenmarrow::shell
