/* ui-bench peer: GTK 4. The list is a GtkListView over a GtkStringList whose rows are a
 * box of two labels (recycled by the view); the grid is 500 GtkButtons with a CSS hover
 * fill. The renderer is whatever GSK_RENDERER selects (the driver asks for cairo). */
#include <gtk/gtk.h>
#include <cstdio>

#include "uib_common_c.h"

// Builds an empty row that on_bind fills later, possibly many times for different positions. The
// order of the two labels matters, because on_bind finds them as first child and next sibling.
static void on_setup(GtkSignalListItemFactory* f, GtkListItem* item, gpointer d) {
  (void)f; (void)d;
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  GtkWidget* a = gtk_label_new("");
  // A common minimum width makes the second column start at the same x in each row.
  gtk_widget_set_size_request(a, 300, -1);
  gtk_label_set_xalign(GTK_LABEL(a), 0);
  GtkWidget* b = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(b), 0);
  gtk_box_append(GTK_BOX(box), a);
  gtk_box_append(GTK_BOX(box), b);
  gtk_list_item_set_child(item, box);
}

// Text comes from the item's position, not from the model's string, which is empty.
static void on_bind(GtkSignalListItemFactory* f, GtkListItem* item, gpointer d) {
  (void)f; (void)d;
  GtkWidget* box = gtk_list_item_get_child(item);
  GtkWidget* a = gtk_widget_get_first_child(box);
  GtkWidget* b = gtk_widget_get_next_sibling(a);
  guint r = gtk_list_item_get_position(item);
  // Both buffers have room to spare: a detail is at most five words plus a prefix and five digits,
  // under 50 characters.
  char name[32], detail[128];
  uib_row_name((int)r, name, sizeof name);
  uib_row_detail((int)r, detail, sizeof detail);
  // The label keeps its own copy, so the stack buffers may go out of scope.
  gtk_label_set_text(GTK_LABEL(a), name);
  gtk_label_set_text(GTK_LABEL(b), detail);
}

/* A legacy controller in the capture phase sees every event the window receives before
 * any widget handles it. */
static gboolean on_window_event(GtkEventControllerLegacy* c, GdkEvent* ev, gpointer d) {
  (void)c; (void)d;
  switch (gdk_event_get_event_type(ev)) {
    case GDK_SCROLL: uib_log_input("wheel"); break;
    case GDK_MOTION_NOTIFY: uib_log_input("motion"); break;
    default: break;
  }
  // FALSE lets the event travel on to the widgets; TRUE would stop scrolling and hover from
  // working.
  return FALSE;
}

static void on_after_paint(GdkFrameClock* c, gpointer d) {
  (void)c; (void)d;
  uib_log_present();
}

// The surface and its frame clock exist only once the window is realized, so the paint handler
// cannot be connected in on_activate.
static void on_realize(GtkWidget* w, gpointer d) {
  (void)d;
  GdkSurface* s = gtk_native_get_surface(GTK_NATIVE(w));
  g_signal_connect(gdk_surface_get_frame_clock(s), "after-paint", G_CALLBACK(on_after_paint), NULL);
}

// By the time the window is mapped it has been realized and its renderer chosen, so the type name
// reported is the one in use.
static void on_map(GtkWidget* w, gpointer d) {
  (void)d;
  GskRenderer* r = gtk_native_get_renderer(GTK_NATIVE(w));
  char text[128];
  snprintf(text, sizeof text, "GTK %u.%u.%u %s", gtk_get_major_version(), gtk_get_minor_version(),
           gtk_get_micro_version(), r ? G_OBJECT_TYPE_NAME(r) : "?");
  uib_log_renderer(text);
}

static void on_activate(GtkApplication* app, gpointer d) {
  // The scene number travels inside the pointer value itself, so there is nothing to free; the
  // list scene is simply a null pointer.
  int scene = GPOINTER_TO_INT(d);
  GtkWidget* win = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(win), "uib-gtk");
  gtk_window_set_default_size(GTK_WINDOW(win), UIB_WIDTH, UIB_HEIGHT);
  gtk_window_set_resizable(GTK_WINDOW(win), FALSE);
  g_signal_connect(win, "realize", G_CALLBACK(on_realize), NULL);
  g_signal_connect(win, "map", G_CALLBACK(on_map), NULL);
  GtkEventController* legacy = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(legacy, GTK_PHASE_CAPTURE);
  g_signal_connect(legacy, "event", G_CALLBACK(on_window_event), NULL);
  // The window takes ownership of the controller, so it is not unreferenced here.
  gtk_widget_add_controller(win, legacy);
  if (scene == UIB_SCENE_GRID) {
    GtkCssProvider* css = gtk_css_provider_new();
    // Zero padding and minimum sizes let the theme's button metrics drop out, leaving the grid to
    // decide each cell's size.
    gtk_css_provider_load_from_data(css,
        "button.cell { background: #2a2d35; color: #eee; border: none; border-radius: 0; "
        "padding: 0; min-height: 0; min-width: 0; }"
        "button.cell:hover { background: #3d78d8; }", -1);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 2);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 2);
    // Homogeneous rows and columns give the cells equal sizes whatever the label length.
    gtk_grid_set_row_homogeneous(GTK_GRID(grid), TRUE);
    gtk_grid_set_column_homogeneous(GTK_GRID(grid), TRUE);
    for (int i = 0; i < UIB_GRID_COLS * UIB_GRID_ROWS; ++i) {
      char label[16];
      snprintf(label, sizeof label, "B%d", i);
      GtkWidget* b = gtk_button_new_with_label(label);
      gtk_widget_add_css_class(b, "cell");
      // Column is the remainder and row the quotient: button 26 lands in column 1, row 1.
      gtk_grid_attach(GTK_GRID(grid), b, i % UIB_GRID_COLS, i / UIB_GRID_COLS, 1, 1);
    }
    gtk_window_set_child(GTK_WINDOW(win), grid);
  } else {
    // The idle scene takes this branch too and shows the same list.
    GtkStringList* rows = gtk_string_list_new(NULL);
    // Only the number of entries matters, since on_bind generates the visible text.
    for (int r = 0; r < UIB_LIST_ROWS; ++r) gtk_string_list_append(rows, "");
    GtkListItemFactory* f = gtk_signal_list_item_factory_new();
    g_signal_connect(f, "setup", G_CALLBACK(on_setup), NULL);
    g_signal_connect(f, "bind", G_CALLBACK(on_bind), NULL);
    // Each constructor takes over the reference passed to it, so the model, selection and factory
    // belong to the list view.
    GtkWidget* list = gtk_list_view_new(GTK_SELECTION_MODEL(gtk_no_selection_new(G_LIST_MODEL(rows))), f);
    GtkWidget* sw = gtk_scrolled_window_new();
    // The list view must sit directly in the scrolled window to know its visible range and create
    // widgets for just the rows around it.
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(sw), list);
    gtk_window_set_child(GTK_WINDOW(win), sw);
  }
  gtk_window_present(GTK_WINDOW(win));
}

int main(int argc, char** argv) {
  int scene = uib_parse_scene(argc, argv, "uib-gtk");
  GtkApplication* app = gtk_application_new(NULL, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), GINT_TO_POINTER(scene));
  // The scene is already parsed, so GApplication is handed the program name alone and never has to
  // interpret --scene.
  char* args[] = {argv[0], NULL};
  int rc = g_application_run(G_APPLICATION(app), 1, args);
  g_object_unref(app);
  return rc;
}
