// The catalog, metadata and document commands: publishers, packs, a skill's
// catalog metadata and the read-only views of one skill. Every edit that
// succeeds pushes the state with "metadata_changed"; the reads push nothing.
#pragma once

#include "shell/command_registry.h"

namespace quenmarrow::shell {

void register_catalog_commands(CommandRegistry& registry);

}  // namespace quenmarrow::shell
