// Idle sources of one priority on the default context keep their posting order.
#include "platform/gtk/main_thread.h"

#include <glib.h>

#include <future>

namespace quenmarrow::platform::gtk {

// Queues jobs on GLib's default main context, each as a heap copy that the idle source runs once
// and then deletes; run_on_main adds a promise to wait for one.
void post_to_main(std::function<void()> job) {
    auto* owned = new std::function<void()>(std::move(job));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()) != 0; }

void run_on_main(const std::function<void()>& job) {
    if (on_main_thread()) {
        job();
        return;
    }
    std::promise<void> done;
    // The lambda may refer to job and done on this stack because the wait below outlasts the job.
    post_to_main([&] {
        job();
        done.set_value();
    });
    done.get_future().wait();
}

}  // namespace quenmarrow::platform::gtk
