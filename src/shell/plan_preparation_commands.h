// The plan preparation and cancellation commands: each calls one service
// operation and answers its plan (null for a cancellation). Only a failed
// restore or rollback preparation pushes anything: the review list, since the
// attempt may have opened a review.
#pragma once

#include "shell/command_registry.h"

namespace quenmarrow::shell {

void register_plan_preparation_commands(CommandRegistry& registry);

}  // namespace quenmarrow::shell
