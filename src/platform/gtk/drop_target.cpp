// Our handlers run before WebKit's class handlers and stop the emission, so
// motion, leave, drop and data never reach the page or its navigation.
#include "platform/gtk/drop_target.h"

namespace quenmarrow::platform::gtk {

namespace {

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    g_signal_stop_emission_by_name(widget, "drag-motion");
    return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer) {
    g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    g_signal_stop_emission_by_name(widget, "drag-drop");
    return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
             gpointer user) {
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::filesystem::path> paths;
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
        for (gchar** uri = uris; *uri; ++uri) {
            if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
                paths.emplace_back(path);
                g_free(path);
            }
        }
        g_strfreev(uris);
    }
    gtk_drag_finish(context, TRUE, FALSE, time);
    const auto* handler = static_cast<const DropHandler*>(user);
    if (handler && *handler) (*handler)(paths);
}

}  // namespace

void attach_drop_target(WebKitWebView* view, const DropHandler* handler) {
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), nullptr);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), nullptr);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), nullptr);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), const_cast<DropHandler*>(handler));
}

}  // namespace quenmarrow::platform::gtk
