// The bridge: the pages' messages, the events to the pages, script calls and the window and webview groups of platform operations.

#include "shell/gtk_app.hpp"

namespace shell::gtk {

// Carries traffic between the pages and the program. A page's message enters through on_message,
// which finds the window it came from and hands the text to the bridge; the answer returns to the
// page on the main thread. Events go the other way: emit_all and emit_to ask the event hub for
// subscribed pages, deliver runs a script in each, and hear calls the program's own listeners.
// script_call runs code in one page and blocks its caller until the result is in, so it needs a
// thread other than the main one. core_op answers window and webview operations for the calling
// window.
Result<std::string> GtkApp::call_function(std::string_view label, const std::string& body) {
    return script_call(label, body, true);
}

Result<std::string> GtkApp::evaluate(std::string_view label, const std::string& expression) {
    return script_call(label, expression, false);
}

Result<void> GtkApp::emit_all(std::string_view event, const std::string& json) {
    deliver(events_.subscribers(event, std::nullopt), event, json);
    hear(event, json);
    return {};
}

// The label narrows only the page subscribers. hear gets no label, so the program's own listeners
// are called whichever window the event was meant for.
Result<void> GtkApp::emit_to(std::string_view label, std::string_view event, const std::string& json) {
    deliver(events_.subscribers(event, label), event, json);
    hear(event, json);
    return {};
}

// May be called from any thread, since the lock guards the list. A listener hears only events
// emitted after it was added.
void GtkApp::on_event(std::string_view event, std::function<void(const std::string& json)> listener) {
    std::lock_guard lock(event_listeners_mu_);
    event_listeners_.emplace_back(std::string(event), std::move(listener));
}

void GtkApp::hear(std::string_view event, const std::string& payload) {
    // Matching listeners are copied under the lock and called after it is released, so a listener
    // can itself call on_event or emit without blocking on a mutex its own thread holds.
    std::vector<std::function<void(const std::string&)>> listeners;
    {
        std::lock_guard lock(event_listeners_mu_);
        for (const auto& [name, listener] : event_listeners_)
            if (name == event) listeners.push_back(listener);
    }
    if (listeners.empty()) return;
    // On the main thread the listeners have run by the time this returns; from another thread they
    // are queued and the emitter goes on, which is why the payload is captured by copy.
    post_to_main([listeners = std::move(listeners), payload] {
        for (const auto& l : listeners) l(payload);
    });
}

gboolean GtkApp::on_message(WebKitUserContentManager* ucm, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    if (!g_app) return FALSE;
    // The window is identified by the content manager that raised the signal, not by anything in
    // the message, so a page cannot speak for another window.
    Window* w = nullptr;
    for (auto& [label, win] : g_app->windows_)
        if (win->ucm == ucm) w = win.get();
    if (!w) return FALSE;
    const char* uri = webkit_web_view_get_uri(w->view);
    // Judged anew for each message from the view's present address: an app window that shows
    // another origin, or has no address yet, does not count as being on the app origin.
    const bool app_origin = w->app_window && uri && g_app->is_app_url(uri);
    // The conversion gives null for a value with no JSON form, such as undefined; the bridge then
    // receives the text "null".
    char* json = jsc_value_to_json(value, 0);
    std::string text = json ? json : "null";
    g_free(json);
    // The answer may come long after this handler has returned, so the reply and its script
    // context are each held by a reference. The answer lambda drops both, so it has to run exactly
    // once: never running would leak them, running twice would release them twice.
    webkit_script_message_reply_ref(reply);
    JSCContext* ctx = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    // The bridge runs its checks and inline commands here on the main thread; task
    // commands and platform operations answer later from the runtime.
    g_app->bridge_.handle_async(w->label, app_origin, w->key, text, [reply, ctx](std::string envelope) {
        auto answer = [reply, ctx, envelope = std::move(envelope)]() {
            JSCValue* v = jsc_value_new_from_json(ctx, envelope.c_str());
            webkit_script_message_reply_return_value(reply, v);
            g_object_unref(v);
            g_object_unref(ctx);
            webkit_script_message_reply_unref(reply);
        };
        // The callback may arrive on a runtime thread, but the script value and the reply may be
        // touched only on the main thread.
        if (on_main_thread()) answer();
        else post_to_main(std::move(answer));
    });
    return TRUE;
}

void GtkApp::deliver(const std::map<std::string, std::vector<EventHub::Target>>& subs, std::string_view event,
             const std::string& payload) {
    if (subs.empty()) return;
    std::vector<std::pair<std::string, std::string>> scripts;
    // Scripts are built on the calling thread and paired with labels, not Window pointers, because
    // a window can be gone before a queued run starts; run looks each label up again and skips
    // those missing. Windows that are not app windows get no events.
    for (const auto& [label, targets] : subs) scripts.emplace_back(label, event_delivery_script(targets, event, payload));
    auto run = [this, scripts = std::move(scripts)]() {
        for (const auto& [label, script] : scripts)
            if (auto* w = find(label); w && w->app_window)
                webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()),
                                                    nullptr, nullptr, nullptr, nullptr, nullptr);
    };
    if (on_main_thread()) run();
    else post_to_main(std::move(run));
}

Result<std::string> GtkApp::script_call(std::string_view label, const std::string& code, bool async_function) {
    // The result is delivered by a callback from the main loop. Waiting for it on the main thread
    // would stop that loop, and the wait would never end.
    if (on_main_thread()) return Err(AppError::shell("script calls must not be made on the main thread"));
    using Answer = Result<std::string>;
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    post_to_main([this, label = std::string(label), code, async_function, promise]() {
        auto* w = find(label);
        if (!w) {
            promise->set_value(Err(no_window(label)));
            return;
        }
        // WebKit's callback carries a single raw pointer, so the shared promise travels in a heap
        // holder. settle takes ownership of the holder and frees it on both the success and the
        // error path.
        auto* holder = new std::shared_ptr<std::promise<Answer>>(promise);
        // Both kinds of script call end the same way: the value as JSON text, or the error.
        using Promise = std::shared_ptr<std::promise<Answer>>;
        // Being static, settle can be used by the two callbacks below without a capture, and only
        // lambdas without captures convert to the C function pointers WebKit takes.
        static constexpr auto settle = [](gpointer data, JSCValue* v, GError* err) {
            std::unique_ptr<Promise> p(static_cast<Promise*>(data));
            if (!v) {
                (*p)->set_value(Err(AppError::shell(err ? err->message : "script failed")));
                if (err) g_error_free(err);
                return;
            }
            // A script that yields undefined has no JSON form and is answered as "null", which
            // counts as success rather than an error.
            char* json = jsc_value_to_json(v, 0);
            (*p)->set_value(std::string(json ? json : "null"));
            g_free(json);
            g_object_unref(v);
        };
        auto done = +[](GObject* source, GAsyncResult* res, gpointer data) {
            GError* err = nullptr;
            settle(data, webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &err), err);
        };
        auto done_async = +[](GObject* source, GAsyncResult* res, gpointer data) {
            GError* err = nullptr;
            settle(data, webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &err),
                   err);
        };
        // The async form treats the code as a function body, so it needs a return statement, and a
        // returned promise is awaited. The other form gives the value of the expression as it
        // stands.
        if (async_function)
            webkit_web_view_call_async_javascript_function(w->view, code.c_str(), static_cast<gssize>(code.size()),
                                                           nullptr, nullptr, nullptr, nullptr, done_async, holder);
        else
            webkit_web_view_evaluate_javascript(w->view, code.c_str(), static_cast<gssize>(code.size()), nullptr,
                                                nullptr, nullptr, done, holder);
    });
    return future.get();
}

// The outcome has three forms: a value, an error, or nullopt when the operation is not one handled
// here. A call from window "main" may leave the label out or give "main"; any other string is
// refused.
std::optional<PlatformResult> GtkApp::core_op(const PlatformCall& call) {
    if (auto l = call.args.find("label"); l != call.args.end() && l->is_string() && *l != call.window_label)
        return std::unexpected(std::string("window operations act on the calling window only"));
    const std::string& label = call.window_label;
    const std::string& op = call.op;
    // Turns a window method's result into a platform answer: success becomes JSON null, failure
    // keeps only the message text.
    auto result = [](Result<void> r) -> PlatformResult {
        if (!r) return std::unexpected(r.error().message());
        return Json(nullptr);
    };
    // Takes a full state snapshot through window_state and lets the caller's lambda pick one field
    // from it.
    auto state = [&](auto field) -> PlatformResult {
        auto s = window_state(label);
        if (!s) return std::unexpected(s.error().message());
        return Json(field(*s));
    };
    const bool webview = call.command.starts_with("plugin:webview|");
    if (webview) {
        if (op == "get_all_webviews") {
            Json out = Json::array();
            // Each window holds one web view, so the same label serves for both.
            for (const auto& l : window_labels()) out.push_back({{"windowLabel", l}, {"label", l}});
            return PlatformResult(out);
        }
        if (op == "webview_size" || op == "webview_position") {
            // Capturing by reference is fine here because on_main waits for the lambda to finish.
            return on_main([&]() -> PlatformResult {
                auto* w = find(label);
                if (!w) return std::unexpected(no_window(label).message());
                GtkAllocation a;
                gtk_widget_get_allocation(GTK_WIDGET(w->view), &a);
                const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w->view));
                // GTK measures in logical pixels and the page is given physical ones: an 800 by
                // 600 view at scale 2 is reported as 1600 by 1200.
                if (op == "webview_size") return Json{{"width", a.width * scale}, {"height", a.height * scale}};
                return Json{{"x", a.x * scale}, {"y", a.y * scale}};
            });
        }
        // An unknown webview operation ends here, so it is never matched against the window
        // operations below, some of which could share its name.
        return std::nullopt;
    }
    if (op == "show") return result(show(label));
    if (op == "hide") return result(hide(label));
    if (op == "close") return result(close(label));
    if (op == "minimize") return result(minimize(label));
    if (op == "unminimize") return result(unminimize(label));
    if (op == "set_focus") return result(set_focus(label));
    if (op == "is_visible") return state([](const desktop::WindowState& s) { return s.visible; });
    if (op == "is_minimized") return state([](const desktop::WindowState& s) { return s.minimized; });
    if (op == "is_maximized") return state([](const desktop::WindowState& s) { return s.maximized; });
    if (op == "is_focused") return state([](const desktop::WindowState& s) { return s.focused; });
    if (op == "is_always_on_top") return state([](const desktop::WindowState& s) { return s.always_on_top; });
    if (op == "is_decorated") return state([](const desktop::WindowState& s) { return s.decorated; });
    // The answer is fixed, but it still goes through window_state, so a failure there is reported
    // instead of true.
    if (op == "is_closable" || op == "is_maximizable" || op == "is_minimizable" || op == "is_enabled")
        return state([](const desktop::WindowState&) { return true; });
    if (op == "get_all_windows") return PlatformResult(Json(window_labels()));
    // Lookup and action share one turn on the main thread, so the window cannot be destroyed
    // between them. The lookup comes first: for a missing window even an unknown operation gives
    // an error, not nullopt.
    return on_main([&]() -> std::optional<PlatformResult> {
        auto* w = find(label);
        if (!w) return PlatformResult(std::unexpected(no_window(label).message()));
        GtkWindow* win = GTK_WINDOW(w->window);
        const int scale = gtk_widget_get_scale_factor(w->window);
        if (op == "toggle_maximize" || op == "internal_toggle_maximize") {
            if (gtk_window_is_maximized(win)) gtk_window_unmaximize(win);
            else gtk_window_maximize(win);
            return Json(nullptr);
        }
        if (op == "start_dragging") {
            // The page's request arrives as a message, after the press itself was handled, so the
            // drag starts from the press stored in the window. With no press recorded the button
            // is 0, and button 1 is used instead.
            gtk_window_begin_move_drag(win, w->press_button ? static_cast<gint>(w->press_button) : 1, w->press_x,
                                       w->press_y, w->press_time);
            return Json(nullptr);
        }
        if (op == "start_resize_dragging") {
            static const std::map<std::string, GdkWindowEdge> edges = {
                {"North", GDK_WINDOW_EDGE_NORTH},         {"South", GDK_WINDOW_EDGE_SOUTH},
                {"East", GDK_WINDOW_EDGE_EAST},           {"West", GDK_WINDOW_EDGE_WEST},
                {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST}, {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST},
                {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST}, {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST}};
            auto it = edges.find(call.args.value("value", std::string()));
            // A call without a "value" ends here too, with the same error as an unknown direction.
            if (it == edges.end()) return PlatformResult(std::unexpected(std::string("invalid resize direction")));
            gtk_window_begin_resize_drag(win, it->second, w->press_button ? static_cast<gint>(w->press_button) : 1,
                                         w->press_x, w->press_y, w->press_time);
            return Json(nullptr);
        }
        // Inner and outer sizes get the same answer, scaled to physical pixels as for the web
        // view.
        if (op == "inner_size" || op == "outer_size") {
            int width = 0, height = 0;
            gtk_window_get_size(win, &width, &height);
            return Json{{"width", width * scale}, {"height", height * scale}};
        }
        if (op == "inner_position" || op == "outer_position") {
            int x = 0, y = 0;
            gtk_window_get_position(win, &x, &y);
            return Json{{"x", x * scale}, {"y", y * scale}};
        }
        if (op == "scale_factor") return Json(scale);
        // GTK returns null for a window without a title, and a std::string must not be built from
        // null.
        if (op == "title") return Json(std::string(gtk_window_get_title(win) ? gtk_window_get_title(win) : ""));
        if (op == "is_fullscreen") {
            // There is no GDK window until the widget is realized; until then the answer is false.
            GdkWindow* gw = gtk_widget_get_window(w->window);
            return Json(gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN));
        }
        if (op == "theme") return Json(nullptr);
        return std::nullopt;
    });
}

}  // namespace shell::gtk
