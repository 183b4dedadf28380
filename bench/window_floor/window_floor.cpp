// The floor of a window start with the toolkit the launcher uses: a GTK window holding a
// WebKitGTK view, nothing else.
//   bench_window_floor          a blank page; prints "shown" when the window is mapped and
//                               "loaded" when the page finished loading, then ends
//   bench_window_floor text     a page of two lines of text, as small a first screen as any;
//                               prints the same and stays until it is ended, for a benchmark
//                               that watches the screen until the text is drawn
//   bench_window_floor idle     the blank page, staying until it is ended: the cost of a window
//                               that shows nothing and does nothing, for the idle benchmark
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

bool g_shown = false;
bool g_loaded = false;
bool g_stay = false;

void maybe_quit() {
    if (g_shown && g_loaded && !g_stay) gtk_main_quit();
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

constexpr const char* kBlank = "<!doctype html><title>blank</title>";
constexpr const char* kTwoLines =
    "<!doctype html><meta charset=\"utf-8\"><title>two lines</title>"
    "<body style=\"margin: 48px; font: 32px sans-serif\"><p>RivedOvuzod</p><p>Minecraft, without limits.</p>";

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const bool text = argc > 1 && std::strcmp(argv[1], "text") == 0;
    g_stay = text || (argc > 1 && std::strcmp(argv[1], "idle") == 0);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), text ? kTwoLines : kBlank, nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
