// The folder-chooser commands: refused in the isolated test mode, otherwise the
// native chooser with a fixed title, then one service operation on the chosen
// path in the same task. A cancelled chooser is an ordinary answer.
#pragma once

#include "shell/command_registry.h"

namespace quenmarrow::shell {

void register_folder_picker_commands(CommandRegistry& registry);

}  // namespace quenmarrow::shell
