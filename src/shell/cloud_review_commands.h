// The cloud review decisions: "resolve_metadata_conflict" takes the cloud's
// metadata or keeps the local metadata and pushes it.
#pragma once

#include "shell/command_registry.h"

namespace quenmarrow::shell {

void register_cloud_review_commands(CommandRegistry& registry);

}  // namespace quenmarrow::shell
