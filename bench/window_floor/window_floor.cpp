// The floor of a window start with the toolkit the launcher uses: a GTK window holding a
// WebKitGTK view of a blank page, nothing else. Prints "shown" when the window is mapped and
// "loaded" when the blank page finished loading, then ends.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

bool g_shown = false;
bool g_loaded = false;

void maybe_quit() {
    if (g_shown && g_loaded) gtk_main_quit();
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer) {
    std::printf("shown\n");
    std::fflush(stdout);
    g_shown = true;
    maybe_quit();
    return FALSE;
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    std::printf("loaded\n");
    std::fflush(stdout);
    g_loaded = true;
    maybe_quit();
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>blank</title>", nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
