// The test build's stand-ins for what only a user can do (answer dialogs, play
// the browser, read the page) are named by environment variables. Only a test
// build reads them; a production build answers none for every name.
#pragma once

#include <optional>
#include <string>

namespace quenmarrow::platform::seams {

// A JSON file of dialog answers (see script_file_dialogs.h).
inline constexpr const char* kDialogScriptVariable = "QM_TEST_DIALOG_SCRIPT";
// A file the browser opener appends each page address it would open to.
inline constexpr const char* kBrowserHandoffVariable = "QM_TEST_BROWSER_HANDOFF";
// A Unix socket path on which the window runs page functions for a test.
inline constexpr const char* kPageChannelVariable = "QM_TEST_PAGE_SOCKET";

// A named point of a plan's confirmation at which the process stops and waits to
// be killed (a crash test's moment, seen from another process).
inline constexpr const char* kHoldAtPointVariable = "QM_TEST_HOLD_AT_POINT";

// The variable's value in a test build when set and not empty.
std::optional<std::string> test_seam_variable(const char* name);

}  // namespace quenmarrow::platform::seams
