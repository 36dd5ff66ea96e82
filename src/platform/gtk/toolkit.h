// Starting the toolkit. gtk_init_check switches the whole process to the user's
// locale; numbers go back to "C" right after, so parsing and printing of
// numbers (strtod, fmt, JSON) keep "." whatever the user's locale says.
#pragma once

#include <string_view>

namespace quenmarrow::platform::gtk {

// Names the program after the application id before the toolkit starts: the
// window's class instance (X11) and application id (Wayland) then match the
// launcher entry of that name, so the desktop shows its name and icon.
void name_program(std::string_view id);

// False when the window system cannot be reached (no display).
bool init_toolkit(int* argc, char*** argv);

}  // namespace quenmarrow::platform::gtk
