// The window shell on GTK 3 and WebKitGTK 4.1: the application object's start, its run loop and
// the builder. The other parts of the class are in the gtk_*.cpp files beside this one.

#include "shell/gtk_app.hpp"

namespace shell::gtk {

// Brings the GTK application object to life and runs it. Builder gathers the pieces; build()
// refuses a second shell, notes the calling thread as the main one, opens the display, constructs
// the GtkApp and calls init(). After that, run() creates the configured windows and calls the
// setup step from inside the event loop. The global g_app, set in init() and cleared by the
// destructor, is how the C callbacks reach the object. Clipboard work goes through on_main, since
// GTK is to be used from one thread.
GtkApp::GtkApp(AppContext context, std::vector<std::unique_ptr<Plugin>> plugins, SetupStep setup,
       std::shared_ptr<Dispatcher> dispatcher, AssetProtocol::DenyList deny, std::unique_ptr<desktop::Opener> opener,
       std::vector<std::string> args, std::vector<std::string> tray_libraries)
    : args_(std::move(args)),
      tray_libraries_(std::move(tray_libraries)),
      context_(std::move(context)),
      app_origin_(app_origin(context_.config)),
      plugins_(std::move(plugins)),
      setup_(std::move(setup)),
      dispatcher_(std::move(dispatcher)),
      assets_(std::move(deny)),
      opener_(opener ? std::move(opener) : make_system_opener()),
      bridge_(BridgeCore::Env{*this, context_, dispatcher_, plugins_, events_,
                              [this](const PlatformCall& call) { return core_op(call); }}) {}

GtkApp::~GtkApp() {
    if (g_app == this) g_app = nullptr;  // signal handlers ignore the windows from here on
    // Destroying a toplevel emits "destroy", whose handler erases from windows_. The loop walks a
    // local map, so nothing a handler does can change what it iterates.
    auto windows = std::move(windows_);
    for (auto& [label, w] : windows)
        if (w->window) gtk_widget_destroy(w->window);
}

Result<void> GtkApp::init() {
    // Set before the plug-ins initialise, so that anything they trigger finds the app. From here
    // on a second build() is refused.
    g_app = this;
    // Only a 32 x 32 RGBA image is taken, which is 32 * 32 * 4 = 4096 bytes. With any other size
    // no default icon is set here.
    if (!context_.config.default_icon_rgba.empty() && context_.config.default_icon_rgba.size() == 32 * 32 * 4) {
        // The pixbuf below borrows these bytes instead of copying them, so they are kept in a
        // member and not in a local.
        icon_ = std::vector<guchar>(context_.config.default_icon_rgba.begin(), context_.config.default_icon_rgba.end());
        GdkPixbuf* pix = gdk_pixbuf_new_from_data(icon_.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4,
                                                  nullptr, nullptr);
        gtk_window_set_default_icon(pix);
        g_object_unref(pix);
    }
    // WebKit takes a scheme only once per web context, and the default context outlives a GtkApp,
    // so this runs once per process. The callbacks get no app pointer and read g_app, so they
    // serve whichever app is live at the time of the request.
    static bool schemes_registered = false;
    if (!schemes_registered) {
        schemes_registered = true;
        WebKitWebContext* ctx = webkit_web_context_get_default();
        webkit_web_context_register_uri_scheme(ctx, std::string(kAppScheme).c_str(), &GtkApp::app_scheme_cb,
                                               nullptr, nullptr);
        webkit_web_context_register_uri_scheme(ctx, std::string(kAssetScheme).c_str(), &GtkApp::asset_scheme_cb,
                                               nullptr, nullptr);
        WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
        // Secure spares the schemes the mixed-content blocking; CORS-enabled lets a page on one of
        // them fetch from the other, subject to the access-control headers of the answer.
        for (auto scheme : {kAppScheme, kAssetScheme}) {
            webkit_security_manager_register_uri_scheme_as_secure(sm, std::string(scheme).c_str());
            webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, std::string(scheme).c_str());
        }
    }
    // A start with a lone link of a configured scheme: that link is the current link.
    if (args_.size() == 2)
        if (auto link = commands::deep_link_utils::parse_link(args_[1]))
            for (const auto& scheme : deep_link_schemes())
                if (link->scheme == scheme) current_links_ = {args_[1]};
    // In the order they were added, with the schemes and the current link already in place. The
    // first failure stops the rest and fails the build.
    for (auto& plugin : plugins_) {
        if (auto r = plugin->initialize(*this); !r)
            return Err(AppError::shell(fmt::format("plug-in {} failed to initialise: {}", plugin->name(),
                                                   r.error().message())));
    }
    return {};
}

desktop::AppHandle& GtkApp::handle() { return *this; }

int GtkApp::run() {
    running_ = true;
    // Posted, so that windows and setup start from within the loop. The windows come first, so the
    // setup step can find them by label.
    post_to_main([this] {
        for (const auto& config : context_.config.windows) {
            if (auto r = create_window(config); !r) fatal_setup(r.error().message());
        }
        if (setup_) {
            if (auto r = setup_(*this); !r) fatal_setup(r.error().message());
        }
    });
    // An exit asked for before this point skips the loop altogether; a later one ends it through
    // the source that exit() queues.
    if (!exit_requested_) gtk_main();
    running_ = false;
    return exit_code_.load();
}

std::vector<std::string> GtkApp::process_args() { return args_; }

desktop::Opener& GtkApp::opener() { return *opener_; }

Result<void> GtkApp::clipboard_write_text(const std::string& text) {
    on_main([&] { gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(), static_cast<gint>(text.size())); });
    return {};
}

// An unknown path and an entry that does not decode both come back as nullopt; the caller cannot
// tell them apart.
std::optional<std::string> GtkApp::page_file(std::string_view path) {
    // The table reads the blob linked into the program, which never changes: any thread may.
    const auto entry = context_.assets.find(path);
    if (!entry) return std::nullopt;
    auto bytes = AssetTable::decode(*entry);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

Result<void> GtkApp::clipboard_write_png(const std::string& png) {
    return on_main([&]() -> Result<void> {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        GError* err = nullptr;
        // The chain stops at the first failure. The close belongs to the check: it tells the
        // loader that the data is complete, so a truncated image can fail there. If no loader
        // could be made, err stays null and the message says "unknown error".
        const bool ok = loader && gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                                          png.size(), &err) &&
                        gdk_pixbuf_loader_close(loader, &err);
        Result<void> result;
        if (ok) {
            gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), gdk_pixbuf_loader_get_pixbuf(loader));
        } else {
            result = Err(AppError::shell(fmt::format("invalid PNG image: {}", err ? err->message : "unknown error")));
        }
        if (err) g_error_free(err);
        // The clipboard keeps its own reference to the image, so the loader that made it can go.
        if (loader) g_object_unref(loader);
        return result;
    });
}

// Called from within the event loop, where no caller is left to take an error, so it ends the
// process. abort() need not flush the streams, hence the explicit flush.
void GtkApp::fatal_setup(const std::string& error) {
    std::fprintf(stderr, "Failed to setup app: %s\n", error.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace shell::gtk

namespace shell {

using gtk::GtkApp;

// Holds what the chained setters collect until build() moves it into the GtkApp. A setter called
// twice keeps the last value, while plugin() appends.
struct Builder::Parts {
    std::vector<std::unique_ptr<Plugin>> plugins;
    SetupStep setup;
    std::shared_ptr<Dispatcher> dispatcher;
    AssetProtocol::DenyList deny;
    std::unique_ptr<desktop::Opener> opener;
    std::vector<std::string> args;
    // Tried in this order when the tray is created. The tray_libraries() setter replaces the list
    // and does not extend it.
    std::vector<std::string> tray_libraries = {"libayatana-appindicator3.so.1", "libappindicator3.so.1"};
};

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
// Defined here and not in the header, because deleting the parts needs the complete Parts type.
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
    parts_->plugins.push_back(std::move(plugin));
    return *this;
}
Builder& Builder::setup(SetupStep step) {
    parts_->setup = std::move(step);
    return *this;
}
Builder& Builder::dispatcher(std::shared_ptr<Dispatcher> dispatcher) {
    parts_->dispatcher = std::move(dispatcher);
    return *this;
}
Builder& Builder::asset_deny_list(AssetProtocol::DenyList deny) {
    parts_->deny = std::move(deny);
    return *this;
}
Builder& Builder::opener(std::unique_ptr<desktop::Opener> opener) {
    parts_->opener = std::move(opener);
    return *this;
}
Builder& Builder::args(std::vector<std::string> args) {
    parts_->args = std::move(args);
    return *this;
}
Builder& Builder::tray_libraries(std::vector<std::string> names) {
    parts_->tray_libraries = std::move(names);
    return *this;
}
const std::vector<std::unique_ptr<Plugin>>& Builder::plugins() const { return parts_->plugins; }

Result<std::unique_ptr<App>> Builder::build(AppContext context) {
    if (gtk::g_app) return Err(AppError::shell("the window shell is already built in this process"));
    // Has to be known before anything asks on_main_thread(). The event loop belongs on this same
    // thread, so run() must be called from it too.
    gtk::g_main_thread = std::this_thread::get_id();
    if (!gtk_init_check(nullptr, nullptr)) return Err(AppError::shell("cannot open a display"));
    auto app = std::make_unique<GtkApp>(std::move(context), std::move(parts_->plugins), std::move(parts_->setup),
                                        std::move(parts_->dispatcher), std::move(parts_->deny), std::move(parts_->opener),
                                        std::move(parts_->args), std::move(parts_->tray_libraries));
    // On failure the app is destroyed on the way out, which clears g_app again, so that it does
    // not block a later build.
    TRY(app->init());
    return std::unique_ptr<App>(std::move(app));
}

bool display_available() { return gtk_init_check(nullptr, nullptr); }

}  // namespace shell
