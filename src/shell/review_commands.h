// The review commands: read, refresh and dismiss the open reviews, and the
// decisions that keep an outside edit, keep an installed cloud revision or
// release a pinned one. A refused decision may have rewritten its review, so
// the list goes out with the refusal where the page must show the review anew.
#pragma once

#include "shell/command_registry.h"

namespace quenmarrow::shell {

void register_review_commands(CommandRegistry& registry);

}  // namespace quenmarrow::shell
