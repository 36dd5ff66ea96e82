// The three self-update commands: `get_release_status` (sync), and
// `check_for_update` and `install_update` (tasks), which reject at once in the
// isolated test mode.
#pragma once

#include <string>
#include <vector>

#include "shell/command_registry.h"

namespace quenmarrow::shell {

// The bodies; each finds the self-update service through `app`.
CommandOutcome get_release_status(const AppHandle& app);
CommandOutcome check_for_update(const AppHandle& app);
CommandOutcome install_update(const AppHandle& app, std::string expected_version);

void register_update_commands(CommandRegistry& registry);
// The three commands alone, for a dispatcher of their own.
std::vector<Command> update_commands();

}  // namespace quenmarrow::shell
