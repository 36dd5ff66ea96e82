// Test builds only: a launcher that hands each address to a test instead of
// the system, by appending it as a line to a file the test watches.
#pragma once

#include "platform/url/url_opener.h"

namespace quenmarrow::platform::url {

// Empty unless a test build was given a hand-over file (seams::kBrowserHandoffVariable).
UrlLauncher handoff_launcher_from_environment();

}  // namespace quenmarrow::platform::url
