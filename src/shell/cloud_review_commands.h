// The Review screen's cloud decisions: applying a reviewed update, deciding a
// local change, and taking the cloud's metadata or keeping the local metadata
// and pushing it.
#pragma once

#include "shell/command_registry.h"

namespace quenmarrow::shell {

void register_cloud_review_commands(CommandRegistry& registry);

}  // namespace quenmarrow::shell
