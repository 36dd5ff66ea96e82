// The cloud catalog commands: the account's organizations (their roles kept on
// the library's links) and the read-only cloud library. Signed out answers null.
// Each call builds its own catalog client; every read runs on the blocking pool.
#pragma once

#include "shell/command_registry.h"

namespace quenmarrow::shell {

void register_cloud_catalog_commands(CommandRegistry& registry);

}  // namespace quenmarrow::shell
