// A window to drag files from, for the desktop host's drop test:
//   chordova_test_drag_source FILE...
// offers the files' addresses from a 200 × 200 button at the screen's corner.
#include <gtk/gtk.h>

#include <string>
#include <vector>

// Turns the arguments into URIs once, then serves that same list each time a drop target asks for
// the data.
int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  // Static, so the handler below can use it without a capture; only a lambda without captures
  // converts to the plain function pointer GTK needs.
  static std::vector<std::string> uris;
  for (int i = 1; i < argc; ++i) {
    gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
    // The conversion gives null for a relative path, so such an argument is left out without a
    // message.
    if (uri) uris.emplace_back(uri);
    g_free(uri);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* button = gtk_button_new_with_label("drag");
  gtk_widget_set_size_request(button, 200, 200);
  gtk_drag_source_set(button, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_source_add_uri_targets(button);
  g_signal_connect(button, "drag-data-get",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
                     std::vector<gchar*> list;
                     for (std::string& uri : uris) list.push_back(uri.data());
                     // GTK finds the end of the list by this null pointer.
                     list.push_back(nullptr);
                     gtk_selection_data_set_uris(data, list.data());
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), button);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
