// A drag source in a process of its own, as another program on the desktop:
// a small window at X,Y whose drag offers a list of addresses (text/uri-list)
// or a text (text/plain). Prints "ready" once shown and exits when its drag
// ends, or after a minute.
//   qm_drag_source X Y uris ITEM...   |   qm_drag_source X Y text TEXT
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Offer {
    bool uris = false;
    std::vector<gchar*> items;  // NULL-terminated
};

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer user) {
    auto* offer = static_cast<Offer*>(user);
    if (offer->uris) {
        gtk_selection_data_set_uris(data, offer->items.data());
    } else {
        gtk_selection_data_set_text(data, offer->items[0], -1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5 || !gtk_init_check(&argc, &argv)) return 2;
    Offer offer;
    offer.uris = std::strcmp(argv[3], "uris") == 0;
    for (int i = 4; i < argc; ++i) offer.items.push_back(argv[i]);
    offer.items.push_back(nullptr);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 100, 100);
    gtk_window_move(GTK_WINDOW(window), std::atoi(argv[1]), std::atoi(argv[2]));
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, nullptr, 0, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE));
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    if (offer.uris) {
        gtk_target_list_add_uri_targets(targets, 0);
    } else {
        gtk_target_list_add_text_targets(targets, 0);
    }
    gtk_drag_source_set_target_list(box, targets);
    gtk_target_list_unref(targets);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), &offer);
    g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) {
                         g_timeout_add(
                             300, [](gpointer) -> gboolean { std::exit(0); }, nullptr);
                     }),
                     nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         g_timeout_add(
                             100,
                             [](gpointer) -> gboolean {
                                 std::puts("ready");
                                 std::fflush(stdout);
                                 return G_SOURCE_REMOVE;
                             },
                             nullptr);
                         return FALSE;
                     }),
                     nullptr);
    g_timeout_add_seconds(
        60, [](gpointer) -> gboolean { std::exit(1); }, nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
