// The page's background colour before the page has painted: the --background
// token of web/src/styles/tokens.css for the theme the page will choose, so
// the window shows that colour, not white, from its first frame.
#pragma once

#include <gtk/gtk.h>

namespace quenmarrow::platform::gtk {

// #fff in the light theme; oklch(17% .006 264) in sRGB in the dark one.
GdkRGBA theme_background(bool dark);

// Until the web process has drawn, the view draws nothing and the window's
// own background shows through: this makes that the page's colour too.
void set_window_background(GtkWidget* window, const GdkRGBA& colour);

// The toolkit's dark preference, as the web view reads it for the page's
// "prefers-color-scheme": the application's dark-theme setting or a theme
// named as the dark variant. Call after the toolkit has started.
bool system_prefers_dark();

}  // namespace quenmarrow::platform::gtk
