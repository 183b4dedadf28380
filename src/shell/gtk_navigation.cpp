// The navigation policy: app windows stay on the app origin; other addresses go to the system's opener.

#include "shell/gtk_app.hpp"

namespace shell::gtk {

bool GtkApp::opener_scheme(std::string_view uri) {
    return uri.starts_with("http:") || uri.starts_with("https:") || uri.starts_with("mailto:") ||
           uri.starts_with("tel:");
}

void GtkApp::open_outside(const std::string& uri) {
    if (!g_app || !opener_scheme(uri)) return;
    // The open runs on the runtime and may end after the app: it holds the opener, not the app.
    run_on_runtime([uri, opener = g_app->opener_] {
        if (auto r = open_url_checked(*opener, uri); !r)
            LOG_WARN(kTarget, "Could not open {}: {}", uri, r.error().message());
    });
}

gboolean GtkApp::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
    if (!g_app) return FALSE;
    Window* w = g_app->find_by_view(view);
    if (!w || !w->app_window) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri_c = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
        const std::string uri = uri_c ? uri_c : "";
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            if (webkit_navigation_action_is_user_gesture(nav)) open_outside(uri);
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        const bool gesture = webkit_navigation_action_is_user_gesture(nav);
        w->gesture_uri = gesture ? uri : std::string();
        // No "about:" address either: one would replace the app's page in the main frame, and the
        // decision does not say which frame navigates. The page needs none: a frame starts with its
        // blank document without a navigation, and no frame of the page is written from srcdoc.
        if (g_app->is_app_url(uri)) return FALSE;
        // The decision does not say which frame navigates. An address the policy lets a
        // page frame may be a frame's: it goes on, and should it be the main frame's, it is
        // refused at the response, before anything replaces the app's page.
        if (!uri.starts_with("mailto:") && !uri.starts_with("tel:") &&
            frame_source_allows(g_app->context_.config.csp, uri))
            return FALSE;
        if (gesture) open_outside(uri);
        LOG_DEBUG(kTarget, "Navigation of {} to {} kept on the app origin", w->label, uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* resp = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (webkit_response_policy_decision_is_main_frame_main_resource(resp)) {
            const char* uri_c = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(resp));
            const std::string uri = uri_c ? uri_c : "";
            if (!g_app->is_app_url(uri)) {
                // The main frame leaves the app origin only for the system's browser.
                LOG_DEBUG(kTarget, "Main-frame navigation of {} to {} refused", w->label, uri);
                if (uri == w->gesture_uri) open_outside(uri);
                w->gesture_uri.clear();
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
        }
    }
    return FALSE;
}

GtkWidget* GtkApp::on_create(WebKitWebView*, WebKitNavigationAction* nav, gpointer) {
    // Pages never open windows of their own; links go to the system's handler.
    if (nav && webkit_navigation_action_is_user_gesture(nav))
        if (const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav))) open_outside(uri);
    return nullptr;
}

void GtkApp::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (!g_app) return;
    Window* w = g_app->find_by_view(view);
    if (!w) return;
    const char* uri_c = webkit_web_view_get_uri(view);
    const std::string uri = uri_c ? uri_c : "";
    if (event == WEBKIT_LOAD_STARTED) {
        LOG_DEBUG(kTarget, "Page load started in {}: {}", w->label, uri);
    } else if (event == WEBKIT_LOAD_COMMITTED) {
        // A new page replaces the old one (a load refused on its response never gets here):
        // the old page's subscriptions go with it.
        g_app->events_.clear(w->label);
        const std::string label = w->label;
        auto handlers = g_app->load_started_handlers_;
        for (auto& h : handlers) h(label, uri);
    } else if (event == WEBKIT_LOAD_FINISHED) {
        LOG_DEBUG(kTarget, "Page load finished in {}: {}", w->label, uri);
    }
}

gboolean GtkApp::on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
    const auto type = webkit_script_dialog_get_dialog_type(dialog);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    GtkWidget* box = gtk_message_dialog_new(
        GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr, GTK_DIALOG_MODAL,
        type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
        type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
        webkit_script_dialog_get_message(dialog));
    webkit_script_dialog_ref(dialog);
    g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* dlg, gint response, gpointer data) {
                         auto* d = static_cast<WebKitScriptDialog*>(data);
                         if (webkit_script_dialog_get_dialog_type(d) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
                             webkit_script_dialog_confirm_set_confirmed(d, response == GTK_RESPONSE_OK);
                         webkit_script_dialog_close(d);
                         webkit_script_dialog_unref(d);
                         gtk_widget_destroy(GTK_WIDGET(dlg));
                     }),
                     dialog);
    gtk_widget_show_all(box);
    return TRUE;
}

}  // namespace shell::gtk
