// A failed start-up is reported on standard error and, outside the isolated
// test mode, in a blocking message dialog: a desktop launch shows no standard
// error, and the application would otherwise vanish without a word.
#pragma once

#include "error/core_error.h"
#include "platform/dialogs/dialog_service.h"

namespace quenmarrow::shell {

// The caller exits with status 1 afterwards.
void report_setup_failure(const CoreError& error, platform::dialogs::DialogService* dialogs, bool test_mode);

}  // namespace quenmarrow::shell
