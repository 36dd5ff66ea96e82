// See toolkit.h.
#include "platform/gtk/toolkit.h"

#include <gtk/gtk.h>

#include <clocale>
#include <string>

namespace quenmarrow::platform::gtk {

// GLib keeps its own copy, so the temporary may end here.
void name_program(std::string_view id) { g_set_prgname(std::string(id).c_str()); }

bool init_toolkit(int* argc, char*** argv) {
    const bool ready = gtk_init_check(argc, argv) != FALSE;
    // Also runs after a failed start, which may already have switched the locale.
    std::setlocale(LC_NUMERIC, "C");
    return ready;
}

}  // namespace quenmarrow::platform::gtk
