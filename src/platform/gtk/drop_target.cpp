// Whether a drag is ours is known only from its data, so the first motion of a
// foreign drag offering text/uri-list asks for the list and holds the drag until
// it arrives. The decision lives on the drag context. Our handlers run before
// WebKit's class handlers and stop the emission only for drags that are ours.
#include "platform/gtk/drop_target.h"

namespace quenmarrow::platform::gtk {

namespace {

constexpr const char* kState = "qm-drop-state";

enum class Drag { unknown, asking, files, other, dropping, done };

Drag state(GdkDragContext* context) {
    return static_cast<Drag>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(context), kState)));
}
void set_state(GdkDragContext* context, Drag value) {
    g_object_set_data(G_OBJECT(context), kState, GINT_TO_POINTER(static_cast<int>(value)));
}

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

// A drag started inside this process (the page's own) or one without a list of
// addresses is never ours.
bool may_be_ours(GdkDragContext* context) {
    if (gtk_drag_get_source_widget(context) != nullptr) return false;
    for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next)
        if (GDK_POINTER_TO_ATOM(target->data) == uri_list()) return true;
    return false;
}

std::vector<std::string> uris_of(GtkSelectionData* data) {
    gint length = 0;
    const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
    if (!bytes || length <= 0) return {};
    return uri_list_items({reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)});
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
    if (!may_be_ours(context)) return FALSE;
    switch (state(context)) {
        case Drag::other:
            return FALSE;
        case Drag::unknown:
            set_state(context, Drag::asking);
            gtk_drag_get_data(widget, context, uri_list(), time);
            [[fallthrough]];
        case Drag::asking:
            gdk_drag_status(context, GdkDragAction(0), time);
            break;
        default:
            gdk_drag_status(context, GDK_ACTION_COPY, time);
            break;
    }
    g_signal_stop_emission_by_name(widget, "drag-motion");
    return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
    if (!may_be_ours(context) || state(context) == Drag::other) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
    if (!may_be_ours(context) || state(context) == Drag::other) return FALSE;
    set_state(context, Drag::dropping);
    gtk_drag_get_data(widget, context, uri_list(), time);
    g_signal_stop_emission_by_name(widget, "drag-drop");
    return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
             guint time, gpointer user) {
    const Drag now = state(context);
    if (now != Drag::asking && now != Drag::dropping && now != Drag::done) return;  // WebKit's own request
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    if (now == Drag::done) return;  // a list asked for before the drop arrived late
    auto uris = uris_of(data);
    if (now == Drag::asking) {
        const bool files = carries_files(uris);
        set_state(context, files ? Drag::files : Drag::other);
        if (files) gdk_drag_status(context, GDK_ACTION_COPY, time);
        return;
    }
    set_state(context, Drag::done);
    // Dropped before the first list arrived, and it was no list of files after all.
    if (!carries_files(uris)) return gtk_drag_finish(context, FALSE, FALSE, time);
    gtk_drag_finish(context, TRUE, FALSE, time);
    const auto* handler = static_cast<const DropHandler*>(user);
    if (handler && *handler) (*handler)(dropped_paths(uris));
}

}  // namespace

void attach_drop_target(WebKitWebView* view, const DropHandler* handler) {
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), nullptr);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), nullptr);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), nullptr);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), const_cast<DropHandler*>(handler));
}

}  // namespace quenmarrow::platform::gtk
