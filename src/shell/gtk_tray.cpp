// The tray icon through the indicator library loaded at run time.

#include "shell/gtk_app.hpp"

namespace shell::gtk {

// Shows a tray icon with a menu through an indicator library opened at run time, so the program
// does not need one to start. The work moves to the main thread, tries the library names in turn,
// looks up the functions, builds the menu, writes the icon to a file and hands both to the
// indicator. A missing library or function is only logged and counts as success; a second tray
// icon or a refused indicator is an error. Menu clicks come back through g_app to the handler in
// the stored configuration.
Result<void> GtkApp::create_tray(const desktop::TrayConfig& config) {
    return on_main([&]() -> Result<void> { return create_tray_main(config); });
}

Result<void> GtkApp::create_tray_main(const desktop::TrayConfig& config) {
    if (indicator_) return Err(AppError::shell("the tray icon already exists"));
    void* lib = nullptr;
    std::string loaded, failures;
    for (const auto& name : tray_libraries_) {
        // RTLD_NOW makes a library with unresolved symbols fail here, where the next name can
        // still be tried. RTLD_LOCAL keeps its symbols out of the lookups of libraries loaded
        // later.
        lib = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (lib) {
            loaded = name;
            break;
        }
        const char* why = ::dlerror();
        failures += fmt::format("{}{}", failures.empty() ? "" : "; ", why ? why : name);
    }
    if (!lib) {
        LOG_WARN(kTarget, "Tray icon not available: no indicator library could be loaded ({})", failures);
        return {};
    }
    IndicatorApi api;
    api.make = reinterpret_cast<decltype(api.make)>(::dlsym(lib, "app_indicator_new"));
    api.set_status = reinterpret_cast<decltype(api.set_status)>(::dlsym(lib, "app_indicator_set_status"));
    api.set_menu = reinterpret_cast<decltype(api.set_menu)>(::dlsym(lib, "app_indicator_set_menu"));
    api.set_title = reinterpret_cast<decltype(api.set_title)>(::dlsym(lib, "app_indicator_set_title"));
    // set_title is left out of the check: it is optional and tested again before its use.
    if (!api.make || !api.set_status || !api.set_menu) {
        LOG_WARN(kTarget, "Tray icon not available: {} lacks the indicator functions", loaded);
        return {};
    }
    // Stored in the app because the menu items read on_menu from it long after this call has
    // returned.
    tray_ = config;
    tray_menu_ = gtk_menu_new();
    // A new menu has a floating reference; sinking it makes the app an owner, whatever the
    // indicator does with the menu.
    g_object_ref_sink(tray_menu_);
    for (const auto& item : tray_.menu) {
        GtkWidget* mi = gtk_menu_item_new_with_label(item.text.c_str());
        gtk_widget_set_sensitive(mi, item.enabled);
        // The item carries its own copy of the id, freed together with it, so a click reports the
        // id and not a position.
        g_object_set_data_full(G_OBJECT(mi), "tdx-item-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(mi, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer) {
                             if (!g_app || !g_app->tray_.on_menu) return;
                             const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(self), "tdx-item-id"));
                             g_app->tray_.on_menu(id ? id : "");
                         }),
                         nullptr);
        gtk_menu_shell_append(GTK_MENU_SHELL(tray_menu_), mi);
    }
    // GTK 3 creates widgets hidden, and hidden items would be missing from the menu.
    gtk_widget_show_all(tray_menu_);

    // The icon: the application's default icon written as a PNG into a private folder and
    // named by its absolute path. Not through an icon theme path: the library's fallback
    // icon reads past the end of the theme's search path list while looking for that path.
    std::string icon_file;
    const std::string icon_name = "tdx-tray-icon";
    if (!icon_.empty()) {
        // The process id keeps two running instances apart, such as the old and the new one during
        // a restart: identifier "demo" in process 4242 gives "demo-tray-4242".
        const std::filesystem::path dir = std::filesystem::path(g_get_user_runtime_dir()) /
                                          fmt::format("{}-tray-{}", context_.config.identifier, ::getpid());
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        GdkPixbuf* pix =
            gdk_pixbuf_new_from_data(icon_.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4, nullptr, nullptr);
        const std::string file = (dir / (icon_name + ".png")).string();
        // If the folder or the file cannot be written, icon_file stays empty and the stock icon
        // name below is used.
        if (!ec && gdk_pixbuf_save(pix, file.c_str(), "png", nullptr, nullptr)) icon_file = file;
        g_object_unref(pix);
    }
    indicator_ = api.make(context_.config.identifier.c_str(),
                          icon_file.empty() ? "application-x-executable" : icon_file.c_str(), 0);
    if (!indicator_) return Err(AppError::shell("the tray icon could not be created"));
    if (api.set_title) api.set_title(indicator_, tray_.tooltip.c_str());
    api.set_menu(indicator_, GTK_MENU(tray_menu_));
    api.set_status(indicator_, 1);  // active
    LOG_INFO(kTarget, "Tray icon created ({})", loaded);
    return {};
}

}  // namespace shell::gtk
