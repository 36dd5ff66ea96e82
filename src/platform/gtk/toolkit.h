// Starting the toolkit. gtk_init_check switches the whole process to the user's
// locale; numbers go back to "C" right after, so parsing and printing of
// numbers (strtod, fmt, JSON) keep "." whatever the user's locale says.
#pragma once

namespace quenmarrow::platform::gtk {

// False when the window system cannot be reached (no display).
bool init_toolkit(int* argc, char*** argv);

}  // namespace quenmarrow::platform::gtk
