// Deep links: the configured schemes, the desktop entry that registers this program as their handler, the current links and their listeners.

#include "shell/gtk_app.hpp"

#include "shell/desktop_entry.hpp"

namespace shell::gtk {

// Handles deep links from configuration to delivery. The schemes come from the plugin
// configuration; register_scheme writes a desktop entry for this program and makes it the default
// handler, first through GIO and, if that fails, through xdg-mime. deliver_deep_links stores the
// latest addresses and passes them to the listeners, with one mutex guarding both the addresses
// and the listener list.
std::vector<std::string> GtkApp::deep_link_schemes() {
    std::vector<std::string> out;
    const Json& plugins = context_.config.plugins;
    // Each level is checked before it is indexed, because looking up a missing key in a const JSON
    // object is undefined behaviour. A gap at any level means no schemes, not an error.
    if (!plugins.is_object() || !plugins.contains("deep-link")) return out;
    const Json& dl = plugins["deep-link"];
    if (!dl.is_object() || !dl.contains("desktop")) return out;
    const Json& desktop = dl["desktop"];
    if (!desktop.is_object() || !desktop.contains("schemes") || !desktop["schemes"].is_array()) return out;
    for (const auto& s : desktop["schemes"])
        if (s.is_string()) out.push_back(s.get<std::string>());
    return out;
}

Result<void> GtkApp::register_deep_link_scheme(std::string_view scheme) {
    return register_scheme(std::string(scheme));
}

Result<std::vector<std::string>> GtkApp::deep_link_current() {
    std::lock_guard lock(links_mu_);
    return current_links_;
}

// A listener hears only later deliveries; links that came before it was added are read with
// deep_link_current.
void GtkApp::on_deep_link(desktop::DeepLinkListener listener) {
    std::lock_guard lock(links_mu_);
    link_listeners_.push_back(std::move(listener));
}

void GtkApp::deliver_deep_links(const std::vector<std::string>& urls) {
    std::vector<desktop::DeepLinkListener> listeners;
    {
        std::lock_guard lock(links_mu_);
        // The new addresses replace the old ones. The listeners are copied so that they run
        // without the lock and can call deep_link_current themselves.
        current_links_ = urls;
        listeners = link_listeners_;
    }
    const std::string payload = Json(urls).dump();
    for (auto& l : listeners) l(payload);
}

Result<void> GtkApp::register_scheme(const std::string& scheme) {
    // The front program when there is one: a link handed to a running launcher then never
    // loads the window toolkit.
    const std::filesystem::path& program = utils::self_updater::front_executable();
    if (program.empty()) return Err(AppError::shell("cannot find the program's own path"));
    const std::filesystem::path apps = std::filesystem::path(g_get_user_data_dir()) / "applications";
    // For a program file named "demo" this gives "demo-handler.desktop", the name by which GIO and
    // xdg-mime find the entry, so the file has to be written before either is asked.
    const std::string desktop_id = program.filename().string() + "-handler.desktop";
    const std::string mime = "x-scheme-handler/" + scheme;
    std::error_code ec;
    std::filesystem::create_directories(apps, ec);
    if (ec) return Err(AppError::io(ec, apps.string()));
    const std::string entry = scheme_handler_entry(context_.config.product_name, program, {mime});
    GError* err = nullptr;
    const std::string file = (apps / desktop_id).string();
    if (!g_file_set_contents(file.c_str(), entry.data(), static_cast<gssize>(entry.size()), &err)) {
        std::string text = err ? err->message : "write failed";
        if (err) g_error_free(err);
        return Err(AppError::shell(fmt::format("cannot write {}: {}", file, text)));
    }
    // The default handler goes into the user's mimeapps.list.
    bool set = false;
    // A null result, when GIO cannot load the entry, leaves set false and leads to xdg-mime as
    // well.
    if (GDesktopAppInfo* info = g_desktop_app_info_new(desktop_id.c_str())) {
        set = g_app_info_set_as_default_for_type(G_APP_INFO(info), mime.c_str(), &err);
        if (!set && err) {
            LOG_DEBUG(kTarget, "Could not set {} as default handler through GIO: {}", desktop_id, err->message);
            g_error_free(err);
            // GLib expects an empty error pointer on entry, and the spawn below uses this one
            // again.
            err = nullptr;
        }
        g_object_unref(info);
    }
    if (!set) {
        const gchar* argv[] = {"xdg-mime", "default", desktop_id.c_str(), mime.c_str(), nullptr};
        gint status = 0;
        utils::subprocess::EnvironmentBlock env(utils::subprocess::environment());
        // A successful spawn only means that xdg-mime was started and ended; the second check
        // turns a non-zero exit into an error. It is skipped when the spawn itself failed, as err
        // is then already set.
        if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), env.get(), G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                          nullptr, nullptr, &status, &err) ||
            !g_spawn_check_wait_status(status, &err)) {
            std::string text = err ? err->message : "xdg-mime failed";
            if (err) g_error_free(err);
            return Err(AppError::shell(fmt::format("cannot make {} the handler of {}: {}", desktop_id, mime, text)));
        }
    }
    LOG_DEBUG(kTarget, "Registered {} for {}", file, mime);
    return {};
}

}  // namespace shell::gtk
