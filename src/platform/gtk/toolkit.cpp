// See toolkit.h.
#include "platform/gtk/toolkit.h"

#include <gtk/gtk.h>

#include <clocale>

namespace quenmarrow::platform::gtk {

bool init_toolkit(int* argc, char*** argv) {
    const bool ready = gtk_init_check(argc, argv) != FALSE;
    std::setlocale(LC_NUMERIC, "C");
    return ready;
}

}  // namespace quenmarrow::platform::gtk
