// The application's command table. It fills up as the subsystems land; each
// entry names a command, how it runs and its body.
#pragma once

#include <vector>

#include "shell/command_dispatcher.h"

namespace quenmarrow::shell {

std::vector<Command> command_table();

}  // namespace quenmarrow::shell
