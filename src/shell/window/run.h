// run: the composition root. Assembles the application (the shell, its services
// and the window), builds it and runs its event loop on the calling (main) thread. It does not return: the process exits when the window
// closes, or with status 1 (cannot build) or 101 (no configuration thread).
#pragma once

#include "shell/setup.h"

namespace quenmarrow::shell::window {

[[noreturn]] void run(int argc, char** argv, const shell::StartupSteps& steps);

}  // namespace quenmarrow::shell::window
