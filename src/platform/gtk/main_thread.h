// Hands work to the GTK main thread. Jobs posted from one thread run in the
// order they were posted; WebKit replies, page calls and dialogs go through here.
#pragma once

#include <functional>

namespace quenmarrow::platform::gtk {

void post_to_main(std::function<void()> job);
bool on_main_thread();
// Runs `job` on the main thread and waits for it (at once when already there).
void run_on_main(const std::function<void()>& job);

}  // namespace quenmarrow::platform::gtk
