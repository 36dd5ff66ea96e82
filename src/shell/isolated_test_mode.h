// The isolated test mode as the commands that open native dialogs see it:
// QUENMARROW_TEST_MODE exactly "1", read afresh at every call.
#pragma once

#include "error/command_error.h"

namespace quenmarrow::shell {

bool isolated_test_mode();
// The rejection of a command that would open a native dialog in that mode.
DomainErrorDto native_dialogs_disabled();

}  // namespace quenmarrow::shell
