// The windows: creation, the operations by label, their signals and the native dialogs.

#include "shell/gtk_app.hpp"

#include <algorithm>
#include <cmath>

namespace shell::gtk {

namespace {

// A modal message dialog with the dialog's title, text and buttons (response i for button i;
// "OK" alone when it names none).
GtkWidget* new_message_dialog(GtkWindow* parent, const desktop::MessageDialog& d) {
    // Any kind other than Error and Warning is shown as plain information.
    const GtkMessageType type = d.kind == desktop::MessageKind::Error     ? GTK_MESSAGE_ERROR
                                : d.kind == desktop::MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                                          : GTK_MESSAGE_INFO;
    // The text goes in through "%s", so a percent sign in it is shown as it stands and not read as
    // a format.
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", d.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), d.title.c_str());
    const std::vector<std::string> buttons = d.buttons.empty() ? std::vector<std::string>{"OK"} : d.buttons;
    // Indexes start at 0, while GTK's own responses are negative (closing the dialog gives -4).
    // The callers tell a button from a dismissal by the sign alone.
    for (std::size_t i = 0; i < buttons.size(); ++i)
        gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<gint>(i));
    return dialog;
}

}  // namespace

// on_main runs the lambda on the main thread and hands its result back, so it can borrow the
// arguments by reference; the methods below rely on this too. The flag is set by on_map and not
// reset by hide(), so it means "shown at least once" and not "visible now".
bool GtkApp::window_was_mapped(std::string_view label) {
    return on_main([&] {
        auto* w = find(label);
        return w && w->mapped;
    });
}

std::vector<std::string> GtkApp::window_labels() {
    return on_main([&] {
        std::vector<std::string> out;
        for (const auto& [label, w] : windows_) out.push_back(label);
        return out;
    });
}

bool GtkApp::has_window(std::string_view label) { return on_main([&] { return find(label) != nullptr; }); }

Result<void> GtkApp::create_window(const desktop::WindowConfig& config) {
    return on_main([&]() -> Result<void> { return create_window_main(config); });
}

Result<void> GtkApp::show(std::string_view label) {
    return with_window(label, [](Window& w) {
        gtk_widget_show(w.window);
        // Showing alone leaves an already visible window where it is in the stack. Presenting also
        // raises it, restores it when minimised and asks for the focus.
        gtk_window_present(GTK_WINDOW(w.window));
    });
}

Result<void> GtkApp::hide(std::string_view label) {
    return with_window(label, [](Window& w) { gtk_widget_hide(w.window); });
}

// Asks and does not force: handlers or the page may keep the window, so success only means that
// the request was made. destroy() skips the question.
Result<void> GtkApp::close(std::string_view label) {
    return on_main([&]() -> Result<void> {
        auto* w = find(label);
        if (!w) return Err(no_window(label));
        request_close(*w);
        return {};
    });
}

Result<void> GtkApp::destroy(std::string_view label) {
    // No CloseRequested goes out on this path. The "destroy" signal leads to on_destroy, which
    // fires Destroyed and erases the entry, so w must not be used after this call.
    return with_window(label, [](Window& w) { gtk_widget_destroy(w.window); });
}

Result<void> GtkApp::minimize(std::string_view label) {
    return with_window(label, [](Window& w) { gtk_window_iconify(GTK_WINDOW(w.window)); });
}

Result<void> GtkApp::unminimize(std::string_view label) {
    return with_window(label, [](Window& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
}

Result<void> GtkApp::set_focus(std::string_view label) {
    return with_window(label, [](Window& w) { gtk_window_present(GTK_WINDOW(w.window)); });
}

Result<void> GtkApp::set_always_on_top(std::string_view label, bool on) {
    return with_window(label, [on](Window& w) {
        gtk_window_set_keep_above(GTK_WINDOW(w.window), on);
        // GTK 3 has no getter for this setting, so window_state() answers from the remembered
        // value.
        w.above = on;
    });
}

Result<void> GtkApp::set_transient_for(std::string_view label, std::string_view parent) {
    return on_main([&]() -> Result<void> {
        auto* w = find(label);
        if (!w) return Err(no_window(label));
        auto* p = find(parent);
        if (!p) return Err(no_window(parent));
        gtk_window_set_transient_for(GTK_WINDOW(w->window), GTK_WINDOW(p->window));
        return {};
    });
}

Result<desktop::WindowState> GtkApp::window_state(std::string_view label) {
    return on_main([&]() -> Result<desktop::WindowState> {
        auto* w = find(label);
        if (!w) return Err(no_window(label));
        desktop::WindowState s;
        s.visible = gtk_widget_get_visible(w->window);
        // Comes from the last event seen by on_state, so just after minimize() it may still hold
        // the old value until the window manager has reacted.
        s.minimized = w->iconified;
        s.maximized = gtk_window_is_maximized(GTK_WINDOW(w->window));
        s.focused = gtk_window_is_active(GTK_WINDOW(w->window));
        s.always_on_top = w->above;
        s.decorated = gtk_window_get_decorated(GTK_WINDOW(w->window));
        gtk_window_get_size(GTK_WINDOW(w->window), &s.width, &s.height);
        return s;
    });
}

Result<std::optional<desktop::Monitor>> GtkApp::primary_monitor(std::string_view label) {
    return on_main([&]() -> Result<std::optional<desktop::Monitor>> {
        auto* w = find(label);
        if (!w) return Err(no_window(label));
        GdkDisplay* display = gtk_widget_get_display(w->window);
        GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
        // Some displays, Wayland ones above all, name no primary monitor; the first one stands in.
        if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
        // No monitor is an empty success, while an unknown label is an error.
        if (!monitor) return std::optional<desktop::Monitor>();
        GdkRectangle area{};
        gdk_monitor_get_geometry(monitor, &area);
        // Example: a monitor at logical (1920, 0) with scale factor 2 is reported at (3840, 0)
        // with scale 2.0.
        const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
        // GDK gives the geometry in logical pixels; the monitor's position is reported physical.
        return std::optional<desktop::Monitor>(desktop::Monitor{area.x * scale, area.y * scale, double(scale)});
    });
}

Result<void> GtkApp::set_position(std::string_view label, double x, double y) {
    // Rounds to the nearest pixel, halves away from zero: 10.5 becomes 11 and -10.5 becomes -11,
    // where a plain cast would give 10 and -10.
    return with_window(label, [x, y](Window& w) {
        gtk_window_move(GTK_WINDOW(w.window), static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
    });
}

// Handlers add up and are called in the order they were added. They belong to the Window and go
// when it is destroyed.
Result<void> GtkApp::on_window_event(std::string_view label, desktop::WindowEventHandler handler) {
    return with_window(label, [&](Window& w) { w.handlers.push_back(std::move(handler)); });
}

// Despite the name, these run when a load commits, not when it starts: on_load_changed calls them
// with the window's label and the page's address.
void GtkApp::on_page_load_started(std::function<void(const std::string&, const std::string&)> handler) {
    on_main([&] { load_started_handlers_.push_back(std::move(handler)); });
}

Result<std::optional<std::size_t>> GtkApp::message_dialog(const desktop::MessageDialog& d) {
    // Carries the answer from the signal handler to the waiting caller. It is shared because the
    // opening task and the handler's context both hold it, and either may end first.
    auto promise = std::make_shared<std::promise<std::optional<std::size_t>>>();
    auto future = promise->get_future();
    auto open = [this, d, promise]() {
        GtkWidget* dialog = new_message_dialog(parent_window(), d);
        // A C callback takes only a plain pointer, so a heap-allocated shared pointer is passed.
        // The notify function given with the connection deletes it when the handler is
        // disconnected, which happens at the latest when the dialog is finalised.
        auto* ctx = new std::shared_ptr<std::promise<std::optional<std::size_t>>>(promise);
        g_signal_connect_data(
            dialog, "response",
            G_CALLBACK(+[](GtkDialog* dlg, gint response, gpointer data) {
                auto& p = *static_cast<std::shared_ptr<std::promise<std::optional<std::size_t>>>*>(data);
                // Response 1 is the second button and yields 1; a negative one, such as from
                // closing the dialog, yields nullopt.
                p->set_value(response >= 0 ? std::optional<std::size_t>(static_cast<std::size_t>(response))
                                           : std::nullopt);
                // Comes last: destroying the dialog may free the context that p refers to.
                gtk_widget_destroy(GTK_WIDGET(dlg));
            }),
            ctx,
            [](gpointer data, GClosure*) {
                delete static_cast<std::shared_ptr<std::promise<std::optional<std::size_t>>>*>(data);
            },
            G_CONNECT_DEFAULT);
        gtk_widget_show_all(dialog);
    };
    // The main thread must not block in future.get(), as it is the one that delivers the response.
    // Another thread does block there, so the main thread must not be waiting for that thread
    // meanwhile.
    if (on_main_thread()) {
        // Nested loop so a caller on the main thread gets its answer.
        open();
        while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) gtk_main_iteration();
    } else {
        post_to_main(open);
    }
    return future.get();
}

// Works like message_dialog: a promise filled by the response, a nested loop on the main thread
// and a blocking wait elsewhere. A cancelled dialog gives an empty list and not an error.
Result<std::vector<std::filesystem::path>> GtkApp::file_dialog(const desktop::FileDialog& d) {
    using Paths = std::vector<std::filesystem::path>;
    auto promise = std::make_shared<std::promise<Paths>>();
    auto future = promise->get_future();
    auto open = [this, d, promise]() {
        // The directory flag counts only when opening; in save mode it is ignored.
        const GtkFileChooserAction action =
            d.mode == desktop::FileDialog::Mode::Save
                ? GTK_FILE_CHOOSER_ACTION_SAVE
                : (d.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
        // The two null labels leave the button texts to the platform.
        GtkFileChooserNative* chooser =
            gtk_file_chooser_native_new(d.title.c_str(), parent_window(), action, nullptr, nullptr);
        GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
        gtk_file_chooser_set_select_multiple(fc, d.multiple);
        if (d.mode == desktop::FileDialog::Mode::Save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
        if (d.default_path) {
            std::error_code ec;
            // An existing folder becomes the starting folder. Otherwise saving suggests just the
            // file name, so "/tmp/a.txt" gives "a.txt", and opening selects the file itself. With
            // ec a path that cannot be examined does not throw; it counts as not being a folder.
            if (std::filesystem::is_directory(*d.default_path, ec))
                gtk_file_chooser_set_current_folder(fc, d.default_path->c_str());
            else if (d.mode == desktop::FileDialog::Mode::Save)
                gtk_file_chooser_set_current_name(fc, d.default_path->filename().c_str());
            else
                gtk_file_chooser_set_filename(fc, d.default_path->c_str());
        }
        for (const auto& f : d.filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f.name.c_str());
            // Extensions are expected without the dot: "png" becomes the pattern "*.png".
            for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
            // The new filter has a floating reference, which the chooser takes over, so it is not
            // released here.
            gtk_file_chooser_add_filter(fc, filter);
        }
        auto* ctx = new std::shared_ptr<std::promise<Paths>>(promise);
        g_signal_connect_data(
            chooser, "response",
            G_CALLBACK(+[](GtkNativeDialog* dlg, gint response, gpointer data) {
                auto& p = *static_cast<std::shared_ptr<std::promise<Paths>>*>(data);
                Paths out;
                if (response == GTK_RESPONSE_ACCEPT) {
                    // The list and its strings belong to the caller: each string is freed once
                    // copied into a path, then the list itself.
                    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dlg));
                    for (GSList* it = files; it; it = it->next) {
                        out.emplace_back(static_cast<char*>(it->data));
                        g_free(it->data);
                    }
                    g_slist_free(files);
                }
                p->set_value(std::move(out));
                // Drops the reference that came with the creation of the chooser; a native chooser
                // is no widget, so there is no gtk_widget_destroy for it.
                g_object_unref(dlg);
            }),
            ctx, [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<std::promise<Paths>>*>(data); },
            G_CONNECT_DEFAULT);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    };
    if (on_main_thread()) {
        open();
        while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) gtk_main_iteration();
    } else {
        post_to_main(open);
    }
    return future.get();
}

// windows_ is used without a lock, so this belongs on the main thread. The pointer is good only
// until the window is destroyed, because on_destroy erases the entry that owns it.
Window* GtkApp::find(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

Window* GtkApp::find_by_view(WebKitWebView* view) {
    for (auto& [label, w] : windows_)
        if (w->view == view) return w.get();
    return nullptr;
}

// Null when none of the app's windows is both visible and active, for instance while another
// program has the focus; the dialog then opens without a parent.
GtkWindow* GtkApp::parent_window() {
    for (auto& [label, w] : windows_)
        if (gtk_widget_get_visible(w->window) && gtk_window_is_active(GTK_WINDOW(w->window)))
            return GTK_WINDOW(w->window);
    return nullptr;
}

// Decides in two steps. The native handlers are asked first, and one of them can keep the window
// by setting prevent_close. Then, if an app page listens for the close event, it is told and the
// window stays open until something destroys it; a further close() would only lead back here. With
// no listener the window is destroyed at once.
void GtkApp::request_close(Window& w) {
    desktop::WindowEvent event{desktop::WindowEvent::Kind::CloseRequested, w.label};
    const std::string label = w.label;
    // A copy, because a handler may add another handler or destroy the window, and either would
    // pull the list away from under the loop.
    auto handlers = w.handlers;
    for (auto& h : handlers) h(event);
    if (event.prevent_close) return;
    // A handler may have destroyed the window, which leaves w dangling. From here on only the
    // label copied above and a fresh lookup are used.
    auto* still = find(label);
    if (!still) return;
    if (still->app_window) {
        auto listening = events_.subscribers(kCloseRequestedEvent, label);
        if (!listening.empty()) {
            deliver(listening, kCloseRequestedEvent, "null");
            return;
        }
    }
    gtk_widget_destroy(still->window);
}

void GtkApp::fire(Window& w, desktop::WindowEvent::Kind kind) {
    desktop::WindowEvent event{kind, w.label};
    // Copied for the same reason as in request_close. A handler may also destroy the window, so
    // callers should not rely on w afterwards unless they know that it still exists.
    auto handlers = w.handlers;
    for (auto& h : handlers) h(event);
}

Result<void> GtkApp::create_window_main(const desktop::WindowConfig& c) {
    // Both refusals come before any GTK object is made, so there is nothing to undo. An existing
    // window keeps its label and is not replaced.
    if (c.label.empty()) return Err(AppError::shell("a window needs a label"));
    if (find(c.label)) return Err(AppError::shell(fmt::format("a window with label `{}` already exists", c.label)));
    auto w = std::make_unique<Window>();
    w->label = c.label;
    // Everything that ties a page to the program hangs on this flag: the key, the bootstrap
    // script, the message handler and the file drops. A window with a remote address gets none of
    // them.
    w->app_window = !is_remote_url(c.url);
    const std::string url = w->app_window ? page_url(app_origin_, c.url) : c.url;

    w->ucm = webkit_user_content_manager_new();
    if (w->app_window) {
        w->key = random_key();
        const std::string script = bridge_bootstrap_script(c.label, w->key, app_origin_);
        // Top frame only, so embedded frames do not receive the script with the key. It is
        // injected at document start, so it is in place before the page's own scripts run.
        WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(w->ucm, us);
        webkit_user_script_unref(us);
        // Connected before the handler is registered, so that no message can arrive without a
        // listener.
        g_signal_connect(w->ucm, "script-message-with-reply-received::tdx", G_CALLBACK(&GtkApp::on_message), nullptr);
        webkit_user_content_manager_register_script_message_handler_with_reply(w->ucm, kHandlerName, nullptr);
    }
    // Both properties can be set only at construction, so the manager and the context have to be
    // ready by now.
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", w->ucm, "web-context",
                                           webkit_web_context_get_default(), nullptr));
    g_object_unref(w->ucm);  // the view holds it
    WebKitSettings* settings = webkit_web_view_get_settings(w->view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // The variable only has to exist: even an empty value turns the output on.
    if (std::getenv("TDX_SHELL_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(w->window);
    gtk_window_set_title(win, c.title.c_str());
    gtk_window_set_default_size(win, c.width, c.height);
    // One bound alone is enough; the other becomes 0. A min_width of 400 alone gives a minimum of
    // 400 x 0.
    if (c.min_width || c.min_height) {
        GdkGeometry hints{};
        hints.min_width = c.min_width.value_or(0);
        hints.min_height = c.min_height.value_or(0);
        gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (c.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(win, c.decorations);
    gtk_window_set_resizable(win, c.resizable);
    gtk_window_set_keep_above(win, c.always_on_top);
    gtk_window_set_skip_taskbar_hint(win, c.skip_taskbar);
    gtk_window_set_accept_focus(win, TRUE);
    gtk_window_set_focus_on_map(win, c.focus);
    w->above = c.always_on_top;
    // Takes three parts: a visual with an alpha channel, set before the window is realised; no
    // theme background drawn by GTK; and a clear web view. If the screen offers no such visual,
    // the other two are still applied.
    if (c.transparent) {
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w->window)))
            gtk_widget_set_visual(w->window, visual);
        gtk_widget_set_app_paintable(w->window, TRUE);
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(w->view, &clear);
    }
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    gtk_widget_show(GTK_WIDGET(w->view));  // the toplevel stays unmapped until shown

    // The handlers get no user data and find their Window by searching windows_. A signal that
    // comes before the entry is stored below finds nothing and is ignored.
    g_signal_connect(w->window, "delete-event", G_CALLBACK(&GtkApp::on_delete), nullptr);
    g_signal_connect(w->window, "destroy", G_CALLBACK(&GtkApp::on_destroy), nullptr);
    g_signal_connect(w->window, "map-event", G_CALLBACK(&GtkApp::on_map), nullptr);
    g_signal_connect(w->window, "window-state-event", G_CALLBACK(&GtkApp::on_state), nullptr);
    g_signal_connect(w->window, "focus-in-event", G_CALLBACK(&GtkApp::on_focus_in), nullptr);
    g_signal_connect(w->window, "focus-out-event", G_CALLBACK(&GtkApp::on_focus_out), nullptr);
    g_signal_connect(w->view, "button-press-event", G_CALLBACK(&GtkApp::on_press), nullptr);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(&GtkApp::on_decide_policy), nullptr);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(&GtkApp::on_load_changed), nullptr);
    g_signal_connect(w->view, "script-dialog", G_CALLBACK(&GtkApp::on_script_dialog), nullptr);
    g_signal_connect(w->view, "create", G_CALLBACK(&GtkApp::on_create), nullptr);
    if (c.file_drop && w->app_window) {
        // The callback keeps a copy of the label, because it outlives this call and the
        // configuration passed in by reference.
        const std::string label = c.label;
        w->drops = std::make_unique<FileDropTracker>(label, [this, label](std::string_view event, const std::string& json) {
            (void)emit_to(label, event, json);
        });
        g_signal_connect(w->view, "drag-motion", G_CALLBACK(&GtkApp::on_drag_motion), nullptr);
        g_signal_connect(w->view, "drag-leave", G_CALLBACK(&GtkApp::on_drag_leave), nullptr);
        g_signal_connect(w->view, "drag-drop", G_CALLBACK(&GtkApp::on_drag_drop), nullptr);
        g_signal_connect(w->view, "drag-data-received", G_CALLBACK(&GtkApp::on_drag_data_received), nullptr);
    }

    // Moving the unique_ptr into the map does not move the Window, so this pointer stays valid.
    Window* raw = w.get();
    windows_.emplace(c.label, std::move(w));
    LOG_DEBUG(kTarget, "Window {} created ({})", c.label, url);
    // Only after the window is stored: on_decide_policy looks it up by its view, and for an
    // unknown view it does not apply the rules for app windows.
    webkit_web_view_load_uri(raw->view, url.c_str());
    // The page loads in either case, so a hidden window can have its content ready before show()
    // is called.
    if (c.visible) gtk_widget_show(raw->window);
    return {};
}

// A result other than null implies that g_app is set, so the callers use g_app without a check of
// their own.
Window* GtkApp::window_of(GtkWidget* widget) {
    if (!g_app) return nullptr;
    for (auto& [label, w] : g_app->windows_)
        if (w->window == widget) return w.get();
    return nullptr;
}

gboolean GtkApp::on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
    if (auto* w = window_of(widget)) g_app->request_close(*w);
    return TRUE;  // request_close destroys unless a handler kept the window
}

void GtkApp::on_destroy(GtkWidget* widget, gpointer) {
    if (!g_app) return;
    auto* w = window_of(widget);
    // GTK can emit "destroy" more than once for a widget; the second time the entry is gone and
    // nothing is left to do.
    if (!w) return;
    // Copied because erasing the entry frees w. The page's subscriptions go first, so the handlers
    // of Destroyed send nothing to a dead page, and the entry goes last, so that w is still valid
    // while they run.
    const std::string label = w->label;
    g_app->events_.clear(label);
    g_app->fire(*w, desktop::WindowEvent::Kind::Destroyed);
    g_app->windows_.erase(label);
}

gboolean GtkApp::on_map(GtkWidget* widget, GdkEvent*, gpointer) {
    if (auto* w = window_of(widget)) w->mapped = true;
    // FALSE lets GTK go on with its own handling of the event; the state and focus handlers below
    // return it for the same reason.
    return FALSE;
}

gboolean GtkApp::on_state(GtkWidget* widget, GdkEventWindowState* e, gpointer) {
    if (auto* w = window_of(widget)) {
        // The event carries the whole new state, so both flags are set afresh and no change mask
        // is needed.
        w->iconified = e->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
        w->maximized = e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    }
    return FALSE;
}

gboolean GtkApp::on_focus_in(GtkWidget* widget, GdkEvent*, gpointer) {
    if (auto* w = window_of(widget)) {
        // Updated before the handlers run, and w is not used after them, since one of them may
        // destroy the window.
        w->focused = true;
        g_app->fire(*w, desktop::WindowEvent::Kind::Focused);
    }
    return FALSE;
}

gboolean GtkApp::on_focus_out(GtkWidget* widget, GdkEvent*, gpointer) {
    if (auto* w = window_of(widget)) {
        w->focused = false;
        g_app->fire(*w, desktop::WindowEvent::Kind::Unfocused);
    }
    return FALSE;
}

gboolean GtkApp::on_press(GtkWidget* widget, GdkEventButton* e, gpointer) {
    if (!g_app) return FALSE;
    if (auto* w = g_app->find_by_view(WEBKIT_WEB_VIEW(widget))) {
        // Remembers the latest press with its position relative to the screen and not to the view,
        // cut to whole pixels. It only watches: the FALSE below lets the page receive the click as
        // usual.
        w->press_button = e->button;
        w->press_x = static_cast<gint>(e->x_root);
        w->press_y = static_cast<gint>(e->y_root);
        w->press_time = e->time;
    }
    return FALSE;
}

}  // namespace shell::gtk

namespace shell {

// Works without a GtkApp: gtk_dialog_run brings its own loop, so this can report a problem before
// the shell is built or when it could not be. It blocks until the dialog is answered.
Result<std::optional<std::size_t>> standalone_message_dialog(const desktop::MessageDialog& dialog) {
    if (!gtk_init_check(nullptr, nullptr)) return Err(AppError::shell("cannot open a display"));
    GtkWidget* shown = gtk::new_message_dialog(nullptr, dialog);
    const gint response = gtk_dialog_run(GTK_DIALOG(shown));
    // Destroying the dialog only queues the work of taking it off the screen. The loop below
    // handles what is pending, so it does not linger while the caller goes on.
    gtk_widget_destroy(shown);
    while (gtk_events_pending()) gtk_main_iteration();
    // The same rule as in message_dialog: 0 is the first button, and a negative response means
    // that the dialog was closed without one.
    return response >= 0 ? std::optional<std::size_t>(static_cast<std::size_t>(response)) : std::nullopt;
}

}  // namespace shell
