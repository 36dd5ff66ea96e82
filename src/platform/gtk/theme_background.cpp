// See theme_background.h.
#include "platform/gtk/theme_background.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace quenmarrow::platform::gtk {

namespace {

// A variant follows a colon in GTK_THEME ("Adwaita:dark") and a hyphen in a theme's own name
// ("Adwaita-dark"). The match is case-sensitive and looks only at the end.
bool names_dark_variant(std::string_view theme) { return theme.ends_with("-dark") || theme.ends_with(":dark"); }

}  // namespace

GdkRGBA theme_background(bool dark) {
    // GdkRGBA channels run from 0 to 1, hence the division: 14 / 255.0 is about 0.055.
    if (dark) return GdkRGBA{14 / 255.0, 15 / 255.0, 18 / 255.0, 1.0};
    return GdkRGBA{1.0, 1.0, 1.0, 1.0};
}

void set_window_background(GtkWidget* window, const GdkRGBA& colour) {
    gchar* text = gdk_rgba_to_string(&colour);
    const std::string css = std::string("window { background-color: ") + text + "; }";
    g_free(text);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context holds its own reference to the provider, so dropping this one leaves the
    // rule in force.
    g_object_unref(provider);
}

bool system_prefers_dark() {
    if (const char* forced = std::getenv("GTK_THEME"); forced && names_dark_variant(forced)) return true;
    GtkSettings* settings = gtk_settings_get_default();
    // Without a default display there are no settings to read, and the answer is light.
    if (!settings) return false;
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
    const bool dark = prefer_dark || (theme && names_dark_variant(theme));
    // g_object_get handed over a copy of the name; g_free accepts null.
    g_free(theme);
    return dark;
}

}  // namespace quenmarrow::platform::gtk
