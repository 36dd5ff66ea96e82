// Test builds only: lets a test in another process read and drive the page the
// way its in-process window tests do. On a Unix socket named by
// seams::kPageChannelVariable, each line {"body": "...", "args": {"name": "text"}}
// runs as an async page function; the answer line is
// {"ok": true, "value": ..., "origin": [x, y]} or {"ok": false, "error": "..."},
// where origin is the view's top left corner on the screen. A function that
// gives no answer within 15 s (the page loaded anew meanwhile) is answered as failed.
#pragma once

#include "platform/gtk/desktop_app.h"

namespace quenmarrow::platform::gtk {

// Starts listening when a test build was given a socket path; the channel
// lives as long as the process. Call on the main thread.
void start_test_page_channel(DesktopApp& desktop);

}  // namespace quenmarrow::platform::gtk
