// The four sign-in commands: cloud_sign_in, cloud_session, cloud_access_token
// and cloud_sign_out, thin wrappers around CloudAuth whose blocking work runs
// as one job on the blocking pool and answers from there.
#pragma once

#include "shell/command_registry.h"

namespace quenmarrow::shell {

void register_sign_in_commands(CommandRegistry& registry);

}  // namespace quenmarrow::shell
