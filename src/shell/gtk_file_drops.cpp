// Files dragged onto an app window: their paths go to the page as drag and drop events.

#include "shell/gtk_app.hpp"

namespace shell::gtk {

// Turns GTK's drag signals on a web view into calls on the window's drop tracker, which decides
// when the file list must be fetched and what to report. Each signal handler first asks
// file_drag_window whether the drag is one of files from another program onto a window with a
// tracker; if not, it leaves the signal to the web view. Data requested during motion or at the
// drop arrives later in on_drag_data_received.
Window* GtkApp::file_drag_window(GtkWidget* widget, GdkDragContext* ctx) {
    if (!g_app || gtk_drag_get_source_widget(ctx)) return nullptr;
    Window* w = g_app->find_by_view(WEBKIT_WEB_VIEW(widget));
    if (!w || !w->drops) return nullptr;
    const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return w;
    return nullptr;
}

void GtkApp::ask_drag_data(GtkWidget* widget, GdkDragContext* ctx, guint time) {
    gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
}

gboolean GtkApp::on_drag_motion(GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
    Window* w = file_drag_window(widget, ctx);
    if (!w) return FALSE;
    // The tracker says whether the list is still needed, as motion signals repeat for as long as
    // the pointer moves.
    if (w->drops->motion()) ask_drag_data(widget, ctx, time);
    gdk_drag_status(ctx, GDK_ACTION_COPY, time);
    return TRUE;
}

void GtkApp::on_drag_leave(GtkWidget* widget, GdkDragContext* ctx, guint, gpointer) {
    Window* w = file_drag_window(widget, ctx);
    if (!w) return;
    // The idle callback carries the label, not the window, which may be destroyed before it runs.
    w->drops->leave();
    // A drop follows a leave in the same turn of the loop; only a leave without one goes out.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            if (g_app)
                if (Window* still = g_app->find(*static_cast<std::string*>(data)); still && still->drops)
                    still->drops->idle();
            return G_SOURCE_REMOVE;
        },
        new std::string(w->label), [](gpointer data) { delete static_cast<std::string*>(data); });
    // This signal has no return value with which to claim it, so the emission is stopped by name
    // to keep it from the web view's own handler.
    g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean GtkApp::on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
    Window* w = file_drag_window(widget, ctx);
    if (!w) return FALSE;
    if (w->drops->drop()) ask_drag_data(widget, ctx, time);
    return TRUE;
}

void GtkApp::on_drag_data_received(GtkWidget* widget, GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint,
                                  guint time, gpointer) {
    Window* w = file_drag_window(widget, ctx);
    if (!w) return;
    const guchar* raw = gtk_selection_data_get_data(data);
    const gint length = gtk_selection_data_get_length(data);
    // A failed transfer has no data or a negative length; the tracker is then given empty text, so
    // that it still learns of the reply.
    const std::string text = raw && length > 0 ? std::string(reinterpret_cast<const char*>(raw), length) : "";
    const auto outcome = w->drops->data(text);
    // Data fetched during motion must not end the drag; only the reply to the drop does. The FALSE
    // tells the source not to delete its files.
    if (outcome != FileDropTracker::DataOutcome::NotTheDrop)
        gtk_drag_finish(ctx, outcome == FileDropTracker::DataOutcome::DropTaken, FALSE, time);
    g_signal_stop_emission_by_name(widget, "drag-data-received");
}

}  // namespace shell::gtk
