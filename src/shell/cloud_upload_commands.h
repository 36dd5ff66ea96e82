// "retry_cloud_uploads": one outbox pass that also takes failed rows, then the
// library state, pushed with the reason "cloud_upload" and answered.
#pragma once

#include "shell/command_registry.h"

namespace quenmarrow::shell {

void register_cloud_upload_commands(CommandRegistry& registry);

}  // namespace quenmarrow::shell
