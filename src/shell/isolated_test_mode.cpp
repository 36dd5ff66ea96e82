/*
 * Decides from one environment variable whether native dialogs are off, and builds the error that
 * commands answer in place of opening one.
 */
#include "shell/isolated_test_mode.h"

#include <cstdlib>
#include <string_view>

namespace quenmarrow::shell {

bool isolated_test_mode() {
    const char* mode = std::getenv("QUENMARROW_TEST_MODE");
    // The null test comes first because a string_view must not be built from the null pointer that
    // an unset variable gives.
    return mode != nullptr && std::string_view(mode) == "1";
}

DomainErrorDto native_dialogs_disabled() {
    return {"VALIDATION",
            "Native folder pickers are disabled in isolated test mode. Use fixture drag-and-drop.", "source",
            true};
}

}  // namespace quenmarrow::shell
