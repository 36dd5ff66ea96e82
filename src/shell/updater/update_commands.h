// The three self-update commands: `get_release_status` (sync), and
// `check_for_update` and `install_update` (tasks), which reject at once in the
// isolated test mode.
#pragma once

#include <string>
#include <vector>

#include "shell/command_dispatcher.h"

namespace quenmarrow::shell {

// The bodies; each finds the self-update service through `app`.
CommandOutcome get_release_status(const AppHandle& app);
CommandOutcome check_for_update(const AppHandle& app);
CommandOutcome install_update(const AppHandle& app, std::string expected_version);

// The three rows over those bodies.
std::vector<Command> update_commands();

}  // namespace quenmarrow::shell
