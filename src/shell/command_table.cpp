// The commands built so far.
#include "shell/command_table.h"

#include "shell/updater/update_commands.h"

namespace quenmarrow::shell {

std::vector<Command> command_table() {
    std::vector<Command> table;
    for (auto& command : update_commands()) table.push_back(std::move(command));
    return table;
}

}  // namespace quenmarrow::shell
