// Setup step 2: the self-update service for the running executable (its path
// read from /proc/self/exe now, before anything could replace it) and the
// original argv, made shared state for the commands.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/app_handle.h"

namespace quenmarrow::shell {

Result<void> register_self_update(const AppHandle& app, std::vector<std::string> argv);

// The hook for StartupSteps::register_updater, keeping argv as main received it.
std::function<Result<void>(const AppHandle&)> self_update_registration(int argc, char** argv);

}  // namespace quenmarrow::shell
