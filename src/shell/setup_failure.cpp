/*
 * Writes the failure line and flushes it before opening a dialog, so the text is already out while
 * the dialog waits.
 */
#include "shell/setup_failure.h"

#include <cstdio>
#include <string>

namespace quenmarrow::shell {

void report_setup_failure(const CoreError& error, platform::dialogs::DialogService* dialogs, bool test_mode) {
    const std::string line = "Failed to setup app: " + error.message();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    if (dialogs && !test_mode) (void)dialogs->confirm("Quenmarrow", line);
}

}  // namespace quenmarrow::shell
