// The library, folder and project commands: each calls one operation of the
// library service and answers its record; none pushes an event.
#pragma once

#include "shell/command_registry.h"

namespace quenmarrow::shell {

void register_library_commands(CommandRegistry& registry);

}  // namespace quenmarrow::shell
