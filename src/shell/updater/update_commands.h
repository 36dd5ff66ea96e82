// The three self-update commands: `get_release_status` (sync), and
// `check_for_update` and `install_update` (tasks), which reject at once in the
// isolated test mode.
#pragma once

#include <vector>

#include "shell/command_dispatcher.h"

namespace quenmarrow::shell {

std::vector<Command> update_commands();

}  // namespace quenmarrow::shell
