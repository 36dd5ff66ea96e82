// The publishing-queue commands: list what can be published, queue chosen
// skills, rename a queued upload. The two writers push the state with the
// reason "cloud_upload" and start one outbox pass after success only.
#pragma once

#include "shell/command_registry.h"

namespace quenmarrow::shell {

void register_publishing_commands(CommandRegistry& registry);

}  // namespace quenmarrow::shell
