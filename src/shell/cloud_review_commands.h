// The Review screen's cloud decisions: applying a reviewed update and deciding
// a local change. Each call is one job on the blocking pool with catalog and
// bundle clients of its own, and answers from it.
#pragma once

#include "shell/command_registry.h"

namespace quenmarrow::shell {

void register_cloud_review_commands(CommandRegistry& registry);

}  // namespace quenmarrow::shell
