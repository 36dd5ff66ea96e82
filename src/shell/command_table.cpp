// The commands built so far.
#include "shell/command_table.h"

namespace quenmarrow::shell {

std::vector<Command> command_table() { return {}; }

}  // namespace quenmarrow::shell
