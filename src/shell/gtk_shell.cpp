// The window shell on GTK 3 and WebKitGTK 4.1. Every GTK and WebKit call runs on the main
// thread; calls from other threads are posted there and waited for. Command handlers, asset
// decoding and file reads run on the runtime.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include <gdk/gdk.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "error/try.hpp"
#include "shell/bridge.hpp"
#include "shell/file_drop.hpp"
#include "shell/opener.hpp"
#include "shell/security_policy.hpp"
#include "shell/shell.hpp"
#include "shell/work.hpp"
#include "tandel_logging/log.hpp"
#include "commands/deep_link_utils.hpp"
#include "utils/self_updater.hpp"

namespace shell {
namespace {

using Json = nlohmann::json;
constexpr std::string_view kTarget = "shell::gtk_shell";
constexpr const char* kHandlerName = "tdx";

std::thread::id g_main_thread;

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

void post_to_main(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs `fn` on the main thread and waits for its result.
template <class F>
auto on_main(F&& fn) -> decltype(fn()) {
    using R = decltype(fn());
    if (on_main_thread()) return fn();
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    post_to_main([promise, &fn]() {
        if constexpr (std::is_void_v<R>) {
            fn();
            promise->set_value();
        } else {
            promise->set_value(fn());
        }
    });
    return future.get();
}

std::string random_key() {
    std::random_device rd;
    std::string key;
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) key.push_back(kHex[rd() % 16]);
    return key;
}

bool is_app_url(std::string_view uri) {
    const std::string origin(kAppOrigin);
    return uri == origin || uri.starts_with(origin + "/");
}

bool is_remote_url(std::string_view url) {
    return url.starts_with("http://") || url.starts_with("https://");
}

std::string app_page_url(std::string_view page) {
    std::string p(page);
    if (!p.starts_with("/")) p = "/" + p;
    return std::string(kAppOrigin) + p;
}

AppError no_window(std::string_view label) { return AppError::shell(fmt::format("window not found: {}", label)); }

// Starts `exe` with `argv` and this process's environment, inheriting no descriptor beyond the
// standard three and no blocked or ignored signal. 0, or the error number of a failed start
// (an executable that cannot be run is reported here, not by a child that exits at once).
int spawn_detached(const std::filesystem::path& exe, const std::vector<char*>& argv) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

struct Window {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* ucm = nullptr;
    std::string key;             // bridge secret; empty for remote-page windows
    bool app_window = true;
    bool mapped = false;
    bool iconified = false, maximized = false, focused = false, above = false;
    std::vector<desktop::WindowEventHandler> handlers;
    // The address of the last navigation the user asked for with a click (or key), empty when
    // the last one was not: a main-frame load to it that is refused opens in the browser.
    std::string gesture_uri;
    // Files dragged onto the window, for windows that report them to their page.
    std::unique_ptr<FileDropTracker> drops;
    // The last button press on the page, for window dragging from the page's title bar.
    guint press_button = 0;
    gint press_x = 0, press_y = 0;
    guint32 press_time = 0;
};

class GtkApp;
GtkApp* g_app = nullptr;  // one shell per process: the URI schemes are process-wide

class GtkApp final : public App, public desktop::AppHandle {
public:
    GtkApp(AppContext context, std::vector<std::unique_ptr<Plugin>> plugins, SetupStep setup,
           std::shared_ptr<Dispatcher> dispatcher, AssetProtocol::DenyList deny, std::unique_ptr<desktop::Opener> opener,
           std::vector<std::string> args, std::vector<std::string> tray_libraries)
        : args_(std::move(args)),
          tray_libraries_(std::move(tray_libraries)),
          context_(std::move(context)),
          plugins_(std::move(plugins)),
          setup_(std::move(setup)),
          dispatcher_(std::move(dispatcher)),
          assets_(std::move(deny)),
          opener_(opener ? std::move(opener) : make_system_opener()),
          bridge_(BridgeCore::Env{*this, context_, dispatcher_, plugins_, events_,
                                  [this](const PlatformCall& call) { return core_op(call); }}) {}

    ~GtkApp() override {
        if (g_app == this) g_app = nullptr;  // signal handlers ignore the windows from here on
        auto windows = std::move(windows_);
        for (auto& [label, w] : windows)
            if (w->window) gtk_widget_destroy(w->window);
    }

    Result<void> init() {
        g_app = this;
        if (!context_.config.default_icon_rgba.empty() && context_.config.default_icon_rgba.size() == 32 * 32 * 4) {
            icon_ = std::vector<guchar>(context_.config.default_icon_rgba.begin(), context_.config.default_icon_rgba.end());
            GdkPixbuf* pix = gdk_pixbuf_new_from_data(icon_.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4,
                                                      nullptr, nullptr);
            gtk_window_set_default_icon(pix);
            g_object_unref(pix);
        }
        static bool schemes_registered = false;
        if (!schemes_registered) {
            schemes_registered = true;
            WebKitWebContext* ctx = webkit_web_context_get_default();
            webkit_web_context_register_uri_scheme(ctx, std::string(kAppScheme).c_str(), &GtkApp::app_scheme_cb,
                                                   nullptr, nullptr);
            webkit_web_context_register_uri_scheme(ctx, std::string(kAssetScheme).c_str(), &GtkApp::asset_scheme_cb,
                                                   nullptr, nullptr);
            WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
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
        for (auto& plugin : plugins_) {
            if (auto r = plugin->initialize(*this); !r)
                return Err(AppError::shell(fmt::format("plug-in {} failed to initialise: {}", plugin->name(),
                                                       r.error().message())));
        }
        return {};
    }

    // ---- App ----
    desktop::AppHandle& handle() override { return *this; }

    int run() override {
        running_ = true;
        post_to_main([this] {
            for (const auto& config : context_.config.windows) {
                if (auto r = create_window(config); !r) fatal_setup(r.error().message());
            }
            if (setup_) {
                if (auto r = setup_(*this); !r) fatal_setup(r.error().message());
            }
        });
        if (!exit_requested_) gtk_main();
        running_ = false;
        return exit_code_.load();
    }

    Result<std::string> call_function(std::string_view label, const std::string& body) override {
        return script_call(label, body, true);
    }
    Result<std::string> evaluate(std::string_view label, const std::string& expression) override {
        return script_call(label, expression, false);
    }
    bool window_was_mapped(std::string_view label) override {
        return on_main([&] {
            auto* w = find(label);
            return w && w->mapped;
        });
    }

    // ---- desktop::AppHandle: windows ----
    std::vector<std::string> window_labels() override {
        return on_main([&] {
            std::vector<std::string> out;
            for (const auto& [label, w] : windows_) out.push_back(label);
            return out;
        });
    }
    bool has_window(std::string_view label) override { return on_main([&] { return find(label) != nullptr; }); }

    Result<void> create_window(const desktop::WindowConfig& config) override {
        return on_main([&]() -> Result<void> { return create_window_main(config); });
    }

    Result<void> show(std::string_view label) override {
        return with_window(label, [](Window& w) {
            gtk_widget_show(w.window);
            gtk_window_present(GTK_WINDOW(w.window));
        });
    }
    Result<void> hide(std::string_view label) override {
        return with_window(label, [](Window& w) { gtk_widget_hide(w.window); });
    }
    Result<void> close(std::string_view label) override {
        return on_main([&]() -> Result<void> {
            auto* w = find(label);
            if (!w) return Err(no_window(label));
            request_close(*w);
            return {};
        });
    }
    Result<void> destroy(std::string_view label) override {
        return with_window(label, [](Window& w) { gtk_widget_destroy(w.window); });
    }
    Result<void> minimize(std::string_view label) override {
        return with_window(label, [](Window& w) { gtk_window_iconify(GTK_WINDOW(w.window)); });
    }
    Result<void> unminimize(std::string_view label) override {
        return with_window(label, [](Window& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
    }
    Result<void> set_focus(std::string_view label) override {
        return with_window(label, [](Window& w) { gtk_window_present(GTK_WINDOW(w.window)); });
    }
    Result<void> set_always_on_top(std::string_view label, bool on) override {
        return with_window(label, [on](Window& w) {
            gtk_window_set_keep_above(GTK_WINDOW(w.window), on);
            w.above = on;
        });
    }
    Result<desktop::WindowState> window_state(std::string_view label) override {
        return on_main([&]() -> Result<desktop::WindowState> {
            auto* w = find(label);
            if (!w) return Err(no_window(label));
            desktop::WindowState s;
            s.visible = gtk_widget_get_visible(w->window);
            s.minimized = w->iconified;
            s.maximized = gtk_window_is_maximized(GTK_WINDOW(w->window));
            s.focused = gtk_window_is_active(GTK_WINDOW(w->window));
            s.always_on_top = w->above;
            s.decorated = gtk_window_get_decorated(GTK_WINDOW(w->window));
            gtk_window_get_size(GTK_WINDOW(w->window), &s.width, &s.height);
            return s;
        });
    }
    Result<void> on_window_event(std::string_view label, desktop::WindowEventHandler handler) override {
        return with_window(label, [&](Window& w) { w.handlers.push_back(std::move(handler)); });
    }
    void on_page_load_started(std::function<void(const std::string&, const std::string&)> handler) override {
        on_main([&] { load_started_handlers_.push_back(std::move(handler)); });
    }

    // ---- desktop::AppHandle: process, tray, deep links ----
    std::vector<std::string> process_args() override { return args_; }

    Result<void> create_tray(const desktop::TrayConfig& config) override {
        return on_main([&]() -> Result<void> { return create_tray_main(config); });
    }

    std::vector<std::string> deep_link_schemes() override {
        std::vector<std::string> out;
        const Json& plugins = context_.config.plugins;
        if (!plugins.is_object() || !plugins.contains("deep-link")) return out;
        const Json& dl = plugins["deep-link"];
        if (!dl.is_object() || !dl.contains("desktop")) return out;
        const Json& desktop = dl["desktop"];
        if (!desktop.is_object() || !desktop.contains("schemes") || !desktop["schemes"].is_array()) return out;
        for (const auto& s : desktop["schemes"])
            if (s.is_string()) out.push_back(s.get<std::string>());
        return out;
    }

    Result<void> register_deep_link_scheme(std::string_view scheme) override {
        return register_scheme(std::string(scheme));
    }

    Result<std::vector<std::string>> deep_link_current() override {
        std::lock_guard lock(links_mu_);
        return current_links_;
    }
    void on_deep_link(desktop::DeepLinkListener listener) override {
        std::lock_guard lock(links_mu_);
        link_listeners_.push_back(std::move(listener));
    }
    void deliver_deep_links(const std::vector<std::string>& urls) override {
        std::vector<desktop::DeepLinkListener> listeners;
        {
            std::lock_guard lock(links_mu_);
            current_links_ = urls;
            listeners = link_listeners_;
        }
        const std::string payload = Json(urls).dump();
        for (auto& l : listeners) l(payload);
    }

    // ---- desktop::AppHandle: events ----
    Result<void> emit_all(std::string_view event, const std::string& json) override {
        deliver(events_.subscribers(event, std::nullopt), event, json);
        return {};
    }
    Result<void> emit_to(std::string_view label, std::string_view event, const std::string& json) override {
        deliver(events_.subscribers(event, label), event, json);
        return {};
    }

    // ---- desktop::AppHandle: dialogs ----
    Result<std::optional<std::size_t>> message_dialog(const desktop::MessageDialog& d) override {
        auto promise = std::make_shared<std::promise<std::optional<std::size_t>>>();
        auto future = promise->get_future();
        auto open = [this, d, promise]() {
            GtkMessageType type = d.kind == desktop::MessageKind::Error     ? GTK_MESSAGE_ERROR
                                  : d.kind == desktop::MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                                   : GTK_MESSAGE_INFO;
            GtkWidget* dialog = gtk_message_dialog_new(parent_window(), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE,
                                                       "%s", d.message.c_str());
            gtk_window_set_title(GTK_WINDOW(dialog), d.title.c_str());
            const std::vector<std::string> buttons = d.buttons.empty() ? std::vector<std::string>{"OK"} : d.buttons;
            for (std::size_t i = 0; i < buttons.size(); ++i)
                gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<gint>(i));
            auto* ctx = new std::shared_ptr<std::promise<std::optional<std::size_t>>>(promise);
            g_signal_connect_data(
                dialog, "response",
                G_CALLBACK(+[](GtkDialog* dlg, gint response, gpointer data) {
                    auto& p = *static_cast<std::shared_ptr<std::promise<std::optional<std::size_t>>>*>(data);
                    p->set_value(response >= 0 ? std::optional<std::size_t>(static_cast<std::size_t>(response))
                                               : std::nullopt);
                    gtk_widget_destroy(GTK_WIDGET(dlg));
                }),
                ctx,
                [](gpointer data, GClosure*) {
                    delete static_cast<std::shared_ptr<std::promise<std::optional<std::size_t>>>*>(data);
                },
                G_CONNECT_DEFAULT);
            gtk_widget_show_all(dialog);
        };
        if (on_main_thread()) {
            // Nested loop so a caller on the main thread gets its answer.
            open();
            while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) gtk_main_iteration();
        } else {
            post_to_main(open);
        }
        return future.get();
    }

    Result<std::vector<std::filesystem::path>> file_dialog(const desktop::FileDialog& d) override {
        using Paths = std::vector<std::filesystem::path>;
        auto promise = std::make_shared<std::promise<Paths>>();
        auto future = promise->get_future();
        auto open = [this, d, promise]() {
            const GtkFileChooserAction action =
                d.mode == desktop::FileDialog::Mode::Save
                    ? GTK_FILE_CHOOSER_ACTION_SAVE
                    : (d.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
            GtkFileChooserNative* chooser =
                gtk_file_chooser_native_new(d.title.c_str(), parent_window(), action, nullptr, nullptr);
            GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
            gtk_file_chooser_set_select_multiple(fc, d.multiple);
            if (d.mode == desktop::FileDialog::Mode::Save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
            if (d.default_path) {
                std::error_code ec;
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
                for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
                gtk_file_chooser_add_filter(fc, filter);
            }
            auto* ctx = new std::shared_ptr<std::promise<Paths>>(promise);
            g_signal_connect_data(
                chooser, "response",
                G_CALLBACK(+[](GtkNativeDialog* dlg, gint response, gpointer data) {
                    auto& p = *static_cast<std::shared_ptr<std::promise<Paths>>*>(data);
                    Paths out;
                    if (response == GTK_RESPONSE_ACCEPT) {
                        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dlg));
                        for (GSList* it = files; it; it = it->next) {
                            out.emplace_back(static_cast<char*>(it->data));
                            g_free(it->data);
                        }
                        g_slist_free(files);
                    }
                    p->set_value(std::move(out));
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

    desktop::Opener& opener() override { return *opener_; }

    Result<void> clipboard_write_text(const std::string& text) override {
        on_main([&] { gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(), static_cast<gint>(text.size())); });
        return {};
    }
    Result<void> clipboard_write_png(const std::string& png) override {
        return on_main([&]() -> Result<void> {
            GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
            GError* err = nullptr;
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
            if (loader) g_object_unref(loader);
            return result;
        });
    }

    void exit(int code) override {
        exit_code_ = code;
        exit_requested_ = true;
        // Through the loop: an exit asked for before the loop runs (by the setup step, which
        // runs as the loop starts) must still end it.
        post_to_main([] {
            g_idle_add(
                [](gpointer) -> gboolean {
                    if (gtk_main_level() > 0) gtk_main_quit();
                    return G_SOURCE_REMOVE;
                },
                nullptr);
        });
    }

    Result<void> restart() override {
        const std::filesystem::path& exe = utils::self_updater::running_executable();
        if (exe.empty()) return Err(AppError::shell("cannot restart: the program's own path is unknown"));
        std::vector<std::string> args = args_.empty() ? std::vector<std::string>{exe.string()} : args_;
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The new process asks for the single-instance name while this one still runs: let go
        // of it first, or the new one would hand its start over to this one and end.
        for (auto& plugin : plugins_) plugin->before_restart(*this);
        const int spawned = spawn_detached(exe, argv);
        if (spawned != 0) {
            for (auto& plugin : plugins_) plugin->restart_failed(*this);
            return Err(AppError::shell(fmt::format("cannot start {}: {}", exe.string(), std::strerror(spawned))));
        }
        LOG_INFO(kTarget, "Restarted: {} runs in a new process", exe.string());
        exit(0);
        return {};
    }

private:
    std::vector<std::string> args_;
    std::vector<std::string> tray_libraries_;
    std::mutex links_mu_;
    std::vector<std::string> current_links_;
    std::vector<desktop::DeepLinkListener> link_listeners_;
    desktop::TrayConfig tray_;
    void* indicator_ = nullptr;
    GtkWidget* tray_menu_ = nullptr;

    // The indicator library's entry points, loaded at run time.
    struct IndicatorApi {
        void* (*make)(const char* id, const char* icon_name, int category) = nullptr;
        void (*set_status)(void* indicator, int status) = nullptr;
        void (*set_menu)(void* indicator, GtkMenu* menu) = nullptr;
        void (*set_title)(void* indicator, const char* title) = nullptr;
    };

    Result<void> create_tray_main(const desktop::TrayConfig& config) {
        if (indicator_) return Err(AppError::shell("the tray icon already exists"));
        void* lib = nullptr;
        std::string loaded, failures;
        for (const auto& name : tray_libraries_) {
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
        if (!api.make || !api.set_status || !api.set_menu) {
            LOG_WARN(kTarget, "Tray icon not available: {} lacks the indicator functions", loaded);
            return {};
        }
        tray_ = config;
        tray_menu_ = gtk_menu_new();
        g_object_ref_sink(tray_menu_);
        for (const auto& item : tray_.menu) {
            GtkWidget* mi = gtk_menu_item_new_with_label(item.text.c_str());
            gtk_widget_set_sensitive(mi, item.enabled);
            g_object_set_data_full(G_OBJECT(mi), "tdx-item-id", g_strdup(item.id.c_str()), g_free);
            g_signal_connect(mi, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer) {
                                 if (!g_app || !g_app->tray_.on_menu) return;
                                 const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(self), "tdx-item-id"));
                                 g_app->tray_.on_menu(id ? id : "");
                             }),
                             nullptr);
            gtk_menu_shell_append(GTK_MENU_SHELL(tray_menu_), mi);
        }
        gtk_widget_show_all(tray_menu_);

        // The icon: the application's default icon written as a PNG into a private folder and
        // named by its absolute path. Not through an icon theme path: the library's fallback
        // icon reads past the end of the theme's search path list while looking for that path.
        std::string icon_file;
        const std::string icon_name = "tdx-tray-icon";
        if (!icon_.empty()) {
            const std::filesystem::path dir = std::filesystem::path(g_get_user_runtime_dir()) /
                                              fmt::format("{}-tray-{}", context_.config.identifier, ::getpid());
            std::error_code ec;
            std::filesystem::create_directories(dir, ec);
            GdkPixbuf* pix =
                gdk_pixbuf_new_from_data(icon_.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4, nullptr, nullptr);
            const std::string file = (dir / (icon_name + ".png")).string();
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

    // Writes a desktop entry for the scheme into the user's applications folder and makes it
    // the default handler of "x-scheme-handler/<scheme>".
    Result<void> register_scheme(const std::string& scheme) {
        const std::filesystem::path& program = utils::self_updater::running_executable();
        if (program.empty()) return Err(AppError::shell("cannot find the program's own path"));
        const std::filesystem::path apps = std::filesystem::path(g_get_user_data_dir()) / "applications";
        const std::string desktop_id = program.filename().string() + "-handler.desktop";
        const std::string mime = "x-scheme-handler/" + scheme;
        std::error_code ec;
        std::filesystem::create_directories(apps, ec);
        if (ec) return Err(AppError::io(ec, apps.string()));
        const std::string entry = fmt::format(
            "[Desktop Entry]\nType=Application\nName={}\nExec={} %u\nTerminal=false\nNoDisplay=true\nMimeType={};\n",
            context_.config.product_name, desktop_exec_quote(program.string()), mime);
        GError* err = nullptr;
        const std::string file = (apps / desktop_id).string();
        if (!g_file_set_contents(file.c_str(), entry.data(), static_cast<gssize>(entry.size()), &err)) {
            std::string text = err ? err->message : "write failed";
            if (err) g_error_free(err);
            return Err(AppError::shell(fmt::format("cannot write {}: {}", file, text)));
        }
        // The default handler goes into the user's mimeapps.list.
        bool set = false;
        if (GDesktopAppInfo* info = g_desktop_app_info_new(desktop_id.c_str())) {
            set = g_app_info_set_as_default_for_type(G_APP_INFO(info), mime.c_str(), &err);
            if (!set && err) {
                LOG_DEBUG(kTarget, "Could not set {} as default handler through GIO: {}", desktop_id, err->message);
                g_error_free(err);
                err = nullptr;
            }
            g_object_unref(info);
        }
        if (!set) {
            const gchar* argv[] = {"xdg-mime", "default", desktop_id.c_str(), mime.c_str(), nullptr};
            gint status = 0;
            if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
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

    // An Exec argument: plain when it holds no reserved character, else double-quoted with the
    // quoting backslashes, each itself escaped as the key-file format asks.
    static std::string desktop_exec_quote(const std::string& arg) {
        static constexpr std::string_view kPlain =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._+-,@";
        if (arg.find_first_not_of(kPlain) == std::string::npos) return arg;
        std::string out = "\"";
        for (char c : arg) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') out += "\\\\";
            if (c == '%') {
                out += "%%";
                continue;
            }
            out += c;
        }
        return out + "\"";
    }

    AppContext context_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
    SetupStep setup_;
    std::shared_ptr<Dispatcher> dispatcher_;
    AssetProtocol assets_;
    std::unique_ptr<desktop::Opener> opener_;
    EventHub events_;
    BridgeCore bridge_;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
    std::vector<std::function<void(const std::string&, const std::string&)>> load_started_handlers_;
    std::vector<guchar> icon_;
    std::atomic<int> exit_code_{0};
    std::atomic<bool> exit_requested_{false};
    std::atomic<bool> running_{false};

    [[noreturn]] static void fatal_setup(const std::string& error) {
        std::fprintf(stderr, "Failed to setup app: %s\n", error.c_str());
        std::fflush(stderr);
        std::abort();
    }

    Window* find(std::string_view label) {
        auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : it->second.get();
    }
    Window* find_by_view(WebKitWebView* view) {
        for (auto& [label, w] : windows_)
            if (w->view == view) return w.get();
        return nullptr;
    }

    GtkWindow* parent_window() {
        for (auto& [label, w] : windows_)
            if (gtk_widget_get_visible(w->window) && gtk_window_is_active(GTK_WINDOW(w->window)))
                return GTK_WINDOW(w->window);
        return nullptr;
    }

    template <class F>
    Result<void> with_window(std::string_view label, F&& fn) {
        return on_main([&]() -> Result<void> {
            auto* w = find(label);
            if (!w) return Err(no_window(label));
            fn(*w);
            return {};
        });
    }

    void request_close(Window& w) {
        desktop::WindowEvent event{desktop::WindowEvent::Kind::CloseRequested, w.label};
        const std::string label = w.label;
        auto handlers = w.handlers;
        for (auto& h : handlers) h(event);
        if (!event.prevent_close)
            if (auto* still = find(label)) gtk_widget_destroy(still->window);
    }

    void fire(Window& w, desktop::WindowEvent::Kind kind) {
        desktop::WindowEvent event{kind, w.label};
        auto handlers = w.handlers;
        for (auto& h : handlers) h(event);
    }

    Result<void> create_window_main(const desktop::WindowConfig& c) {
        if (c.label.empty()) return Err(AppError::shell("a window needs a label"));
        if (find(c.label)) return Err(AppError::shell(fmt::format("a window with label `{}` already exists", c.label)));
        auto w = std::make_unique<Window>();
        w->label = c.label;
        w->app_window = !is_remote_url(c.url);
        const std::string url = w->app_window ? app_page_url(c.url) : c.url;

        w->ucm = webkit_user_content_manager_new();
        if (w->app_window) {
            w->key = random_key();
            const std::string script = bridge_bootstrap_script(c.label, w->key, kAppScheme);
            WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(w->ucm, us);
            webkit_user_script_unref(us);
            g_signal_connect(w->ucm, "script-message-with-reply-received::tdx", G_CALLBACK(&GtkApp::on_message), nullptr);
            webkit_user_content_manager_register_script_message_handler_with_reply(w->ucm, kHandlerName, nullptr);
        }
        w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", w->ucm, "web-context",
                                               webkit_web_context_get_default(), nullptr));
        g_object_unref(w->ucm);  // the view holds it
        WebKitSettings* settings = webkit_web_view_get_settings(w->view);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        if (std::getenv("TDX_SHELL_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

        w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* win = GTK_WINDOW(w->window);
        gtk_window_set_title(win, c.title.c_str());
        gtk_window_set_default_size(win, c.width, c.height);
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
        if (c.transparent) {
            if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w->window)))
                gtk_widget_set_visual(w->window, visual);
            gtk_widget_set_app_paintable(w->window, TRUE);
            GdkRGBA clear{0, 0, 0, 0};
            webkit_web_view_set_background_color(w->view, &clear);
        }
        gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
        gtk_widget_show(GTK_WIDGET(w->view));  // the toplevel stays unmapped until shown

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
            const std::string label = c.label;
            w->drops = std::make_unique<FileDropTracker>(label, [this, label](std::string_view event, const std::string& json) {
                (void)emit_to(label, event, json);
            });
            g_signal_connect(w->view, "drag-motion", G_CALLBACK(&GtkApp::on_drag_motion), nullptr);
            g_signal_connect(w->view, "drag-leave", G_CALLBACK(&GtkApp::on_drag_leave), nullptr);
            g_signal_connect(w->view, "drag-drop", G_CALLBACK(&GtkApp::on_drag_drop), nullptr);
            g_signal_connect(w->view, "drag-data-received", G_CALLBACK(&GtkApp::on_drag_data_received), nullptr);
        }

        Window* raw = w.get();
        windows_.emplace(c.label, std::move(w));
        LOG_DEBUG(kTarget, "Window {} created ({})", c.label, url);
        webkit_web_view_load_uri(raw->view, url.c_str());
        if (c.visible) gtk_widget_show(raw->window);
        return {};
    }

    // ---- window signals ----
    static Window* window_of(GtkWidget* widget) {
        if (!g_app) return nullptr;
        for (auto& [label, w] : g_app->windows_)
            if (w->window == widget) return w.get();
        return nullptr;
    }
    static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
        if (auto* w = window_of(widget)) g_app->request_close(*w);
        return TRUE;  // request_close destroys unless a handler kept the window
    }
    static void on_destroy(GtkWidget* widget, gpointer) {
        if (!g_app) return;
        auto* w = window_of(widget);
        if (!w) return;
        const std::string label = w->label;
        g_app->events_.clear(label);
        g_app->fire(*w, desktop::WindowEvent::Kind::Destroyed);
        g_app->windows_.erase(label);
    }
    static gboolean on_map(GtkWidget* widget, GdkEvent*, gpointer) {
        if (auto* w = window_of(widget)) w->mapped = true;
        return FALSE;
    }
    static gboolean on_state(GtkWidget* widget, GdkEventWindowState* e, gpointer) {
        if (auto* w = window_of(widget)) {
            w->iconified = e->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
            w->maximized = e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
        }
        return FALSE;
    }
    static gboolean on_focus_in(GtkWidget* widget, GdkEvent*, gpointer) {
        if (auto* w = window_of(widget)) {
            w->focused = true;
            g_app->fire(*w, desktop::WindowEvent::Kind::Focused);
        }
        return FALSE;
    }
    static gboolean on_focus_out(GtkWidget* widget, GdkEvent*, gpointer) {
        if (auto* w = window_of(widget)) {
            w->focused = false;
            g_app->fire(*w, desktop::WindowEvent::Kind::Unfocused);
        }
        return FALSE;
    }
    static gboolean on_press(GtkWidget* widget, GdkEventButton* e, gpointer) {
        if (!g_app) return FALSE;
        if (auto* w = g_app->find_by_view(WEBKIT_WEB_VIEW(widget))) {
            w->press_button = e->button;
            w->press_x = static_cast<gint>(e->x_root);
            w->press_y = static_cast<gint>(e->y_root);
            w->press_time = e->time;
        }
        return FALSE;
    }

    // ---- files dragged from the desktop ----
    // A drag of files from another program; drags that start in the page stay the web view's.
    static Window* file_drag_window(GtkWidget* widget, GdkDragContext* ctx) {
        if (!g_app || gtk_drag_get_source_widget(ctx)) return nullptr;
        Window* w = g_app->find_by_view(WEBKIT_WEB_VIEW(widget));
        if (!w || !w->drops) return nullptr;
        const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
        for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next)
            if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return w;
        return nullptr;
    }
    static void ask_drag_data(GtkWidget* widget, GdkDragContext* ctx, guint time) {
        gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
    }
    static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
        Window* w = file_drag_window(widget, ctx);
        if (!w) return FALSE;
        if (w->drops->motion()) ask_drag_data(widget, ctx, time);
        gdk_drag_status(ctx, GDK_ACTION_COPY, time);
        return TRUE;
    }
    static void on_drag_leave(GtkWidget* widget, GdkDragContext* ctx, guint, gpointer) {
        Window* w = file_drag_window(widget, ctx);
        if (!w) return;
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
        g_signal_stop_emission_by_name(widget, "drag-leave");
    }
    static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
        Window* w = file_drag_window(widget, ctx);
        if (!w) return FALSE;
        if (w->drops->drop()) ask_drag_data(widget, ctx, time);
        return TRUE;
    }
    static void on_drag_data_received(GtkWidget* widget, GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint,
                                      guint time, gpointer) {
        Window* w = file_drag_window(widget, ctx);
        if (!w) return;
        const guchar* raw = gtk_selection_data_get_data(data);
        const gint length = gtk_selection_data_get_length(data);
        const std::string text = raw && length > 0 ? std::string(reinterpret_cast<const char*>(raw), length) : "";
        const auto outcome = w->drops->data(text);
        if (outcome != FileDropTracker::DataOutcome::NotTheDrop)
            gtk_drag_finish(ctx, outcome == FileDropTracker::DataOutcome::DropTaken, FALSE, time);
        g_signal_stop_emission_by_name(widget, "drag-data-received");
    }

    // ---- navigation: app windows stay on the app origin ----
    static bool opener_scheme(std::string_view uri) {
        return uri.starts_with("http:") || uri.starts_with("https:") || uri.starts_with("mailto:") ||
               uri.starts_with("tel:");
    }
    static void open_outside(const std::string& uri) {
        if (!g_app || !opener_scheme(uri)) return;
        run_on_runtime([uri, app = g_app] {
            if (auto r = open_url_checked(app->opener(), uri); !r)
                LOG_WARN(kTarget, "Could not open {}: {}", uri, r.error().message());
        });
    }
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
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
            if (is_app_url(uri) || uri.starts_with("about:")) return FALSE;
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
                if (!is_app_url(uri)) {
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
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* nav, gpointer) {
        // Pages never open windows of their own; links go to the system's handler.
        if (nav && webkit_navigation_action_is_user_gesture(nav))
            if (const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav))) open_outside(uri);
        return nullptr;
    }
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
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
    static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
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

    // ---- the bridge ----
    static gboolean on_message(WebKitUserContentManager* ucm, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
        if (!g_app) return FALSE;
        Window* w = nullptr;
        for (auto& [label, win] : g_app->windows_)
            if (win->ucm == ucm) w = win.get();
        if (!w) return FALSE;
        const char* uri = webkit_web_view_get_uri(w->view);
        const bool app_origin = w->app_window && uri && is_app_url(uri);
        char* json = jsc_value_to_json(value, 0);
        std::string text = json ? json : "null";
        g_free(json);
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
            if (on_main_thread()) answer();
            else post_to_main(std::move(answer));
        });
        return TRUE;
    }

    void deliver(const std::map<std::string, std::vector<EventHub::Target>>& subs, std::string_view event,
                 const std::string& payload) {
        if (subs.empty()) return;
        std::vector<std::pair<std::string, std::string>> scripts;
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

    Result<std::string> script_call(std::string_view label, const std::string& code, bool async_function) {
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
            auto* holder = new std::shared_ptr<std::promise<Answer>>(promise);
            // Both kinds of script call end the same way: the value as JSON text, or the error.
            using Promise = std::shared_ptr<std::promise<Answer>>;
            static constexpr auto settle = [](gpointer data, JSCValue* v, GError* err) {
                std::unique_ptr<Promise> p(static_cast<Promise*>(data));
                if (!v) {
                    (*p)->set_value(Err(AppError::shell(err ? err->message : "script failed")));
                    if (err) g_error_free(err);
                    return;
                }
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
            if (async_function)
                webkit_web_view_call_async_javascript_function(w->view, code.c_str(), static_cast<gssize>(code.size()),
                                                               nullptr, nullptr, nullptr, nullptr, done_async, holder);
            else
                webkit_web_view_evaluate_javascript(w->view, code.c_str(), static_cast<gssize>(code.size()), nullptr,
                                                    nullptr, nullptr, done, holder);
        });
        return future.get();
    }

    // ---- the window and webview groups of platform operations ----
    std::optional<PlatformResult> core_op(const PlatformCall& call) {
        if (auto l = call.args.find("label"); l != call.args.end() && l->is_string() && *l != call.window_label)
            return std::unexpected(std::string("window operations act on the calling window only"));
        const std::string& label = call.window_label;
        const std::string& op = call.op;
        auto result = [](Result<void> r) -> PlatformResult {
            if (!r) return std::unexpected(r.error().message());
            return Json(nullptr);
        };
        auto state = [&](auto field) -> PlatformResult {
            auto s = window_state(label);
            if (!s) return std::unexpected(s.error().message());
            return Json(field(*s));
        };
        const bool webview = call.command.starts_with("plugin:webview|");
        if (webview) {
            if (op == "get_all_webviews") {
                Json out = Json::array();
                for (const auto& l : window_labels()) out.push_back({{"windowLabel", l}, {"label", l}});
                return PlatformResult(out);
            }
            if (op == "webview_size" || op == "webview_position") {
                return on_main([&]() -> PlatformResult {
                    auto* w = find(label);
                    if (!w) return std::unexpected(no_window(label).message());
                    GtkAllocation a;
                    gtk_widget_get_allocation(GTK_WIDGET(w->view), &a);
                    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w->view));
                    if (op == "webview_size") return Json{{"width", a.width * scale}, {"height", a.height * scale}};
                    return Json{{"x", a.x * scale}, {"y", a.y * scale}};
                });
            }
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
        if (op == "is_closable" || op == "is_maximizable" || op == "is_minimizable" || op == "is_enabled")
            return state([](const desktop::WindowState&) { return true; });
        if (op == "get_all_windows") return PlatformResult(Json(window_labels()));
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
                if (it == edges.end()) return PlatformResult(std::unexpected(std::string("invalid resize direction")));
                gtk_window_begin_resize_drag(win, it->second, w->press_button ? static_cast<gint>(w->press_button) : 1,
                                             w->press_x, w->press_y, w->press_time);
                return Json(nullptr);
            }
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
            if (op == "title") return Json(std::string(gtk_window_get_title(win) ? gtk_window_get_title(win) : ""));
            if (op == "is_fullscreen") {
                GdkWindow* gw = gtk_widget_get_window(w->window);
                return Json(gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN));
            }
            if (op == "theme") return Json(nullptr);
            return std::nullopt;
        });
    }

    // ---- URI schemes ----
    static void finish_error(WebKitURISchemeRequest* request, int status, const std::string& text,
                             bool cors = false) {
        GInputStream* stream = g_memory_input_stream_new_from_data(g_strdup(text.c_str()), static_cast<gssize>(text.size()), g_free);
        WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(text.size()));
        webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), nullptr);
        webkit_uri_scheme_response_set_content_type(resp, "text/plain");
        if (cors) {
            SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
            soup_message_headers_append(h, "Access-Control-Allow-Origin", std::string(kAppOrigin).c_str());
            webkit_uri_scheme_response_set_http_headers(resp, h);
        }
        webkit_uri_scheme_request_finish_with_response(request, resp);
        g_object_unref(resp);
        g_object_unref(stream);
    }

    static void app_scheme_cb(WebKitURISchemeRequest* request, gpointer) {
        if (!g_app) return finish_error(request, 503, "shell not running");
        const char* path_c = webkit_uri_scheme_request_get_path(request);
        std::string path = path_c ? path_c : "/";
        g_object_ref(request);
        GtkApp* app = g_app;
        run_on_runtime([app, request, path = std::move(path)]() {
            auto served = std::make_shared<Result<ServedAsset>>(
                serve_app_request(app->context_.assets, app->context_.config.csp, path));
            post_to_main([request, served]() {
                if (!*served) {
                    finish_error(request, 404, served->error().message());
                } else {
                    auto& asset = **served;
                    auto* body = new std::string(std::move(asset.body));
                    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
                    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
                    WebKitURISchemeResponse* resp =
                        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
                    webkit_uri_scheme_response_set_content_type(resp, asset.content_type.c_str());
                    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
                    soup_message_headers_append(h, "Cache-Control", "no-cache");
                    if (asset.csp) soup_message_headers_append(h, "Content-Security-Policy", asset.csp->c_str());
                    webkit_uri_scheme_response_set_http_headers(resp, h);
                    webkit_uri_scheme_request_finish_with_response(request, resp);
                    g_object_unref(resp);
                    g_object_unref(stream);
                    g_bytes_unref(bytes);
                }
                g_object_unref(request);
            });
        });
    }

    static void asset_scheme_cb(WebKitURISchemeRequest* request, gpointer) {
        if (!g_app) return finish_error(request, 503, "shell not running", true);
        const char* path_c = webkit_uri_scheme_request_get_path(request);
        std::string path = path_c ? path_c : "/";
        std::optional<std::string> range;
        if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request))
            if (const char* r = soup_message_headers_get_one(h, "Range")) range = r;
        if (std::strcmp(webkit_uri_scheme_request_get_http_method(request), "OPTIONS") == 0) {
            // CORS preflight of a request with a Range header.
            GInputStream* stream = g_memory_input_stream_new();
            WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, 0);
            webkit_uri_scheme_response_set_status(resp, 204, nullptr);
            SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
            soup_message_headers_append(h, "Access-Control-Allow-Origin", std::string(kAppOrigin).c_str());
            soup_message_headers_append(h, "Access-Control-Allow-Headers", "Range");
            soup_message_headers_append(h, "Access-Control-Allow-Methods", "GET, OPTIONS");
            webkit_uri_scheme_response_set_http_headers(resp, h);
            webkit_uri_scheme_request_finish_with_response(request, resp);
            g_object_unref(resp);
            g_object_unref(stream);
            return;
        }
        g_object_ref(request);
        GtkApp* app = g_app;
        run_on_runtime([app, request, path = std::move(path), range = std::move(range)]() {
            auto file = std::make_shared<AssetFileResponse>(
                app->assets_.open(path, range ? std::optional<std::string_view>(*range) : std::nullopt));
            post_to_main([request, file]() {
                if (!file->error.empty()) {
                    LOG_DEBUG(kTarget, "Asset request refused: {}", file->error);
                    finish_error(request, file->status, file->error, true);
                    g_object_unref(request);
                    return;
                }
                GInputStream* stream;
                if (file->fd >= 0) {
                    stream = g_unix_input_stream_new(file->fd, TRUE);
                    file->fd = -1;
                } else {
                    auto* body = new std::string(std::move(file->body));
                    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
                    stream = g_memory_input_stream_new_from_bytes(bytes);
                    g_bytes_unref(bytes);
                }
                WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->length));
                webkit_uri_scheme_response_set_status(resp, static_cast<guint>(file->status), nullptr);
                webkit_uri_scheme_response_set_content_type(resp, file->content_type.c_str());
                SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
                soup_message_headers_append(h, "Access-Control-Allow-Origin", std::string(kAppOrigin).c_str());
                soup_message_headers_append(h, "Access-Control-Expose-Headers", "Content-Range, Content-Length");
                soup_message_headers_append(h, "Accept-Ranges", "bytes");
                soup_message_headers_append(h, "Content-Length", std::to_string(file->length).c_str());
                if (file->content_range) soup_message_headers_append(h, "Content-Range", file->content_range->c_str());
                webkit_uri_scheme_response_set_http_headers(resp, h);
                webkit_uri_scheme_request_finish_with_response(request, resp);
                g_object_unref(resp);
                g_object_unref(stream);
                g_object_unref(request);
            });
        });
    }
};

}  // namespace

struct Builder::Parts {
    std::vector<std::unique_ptr<Plugin>> plugins;
    SetupStep setup;
    std::shared_ptr<Dispatcher> dispatcher;
    AssetProtocol::DenyList deny;
    std::unique_ptr<desktop::Opener> opener;
    std::vector<std::string> args;
    std::vector<std::string> tray_libraries = {"libayatana-appindicator3.so.1", "libappindicator3.so.1"};
};

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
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
    if (g_app) return Err(AppError::shell("the window shell is already built in this process"));
    g_main_thread = std::this_thread::get_id();
    if (!gtk_init_check(nullptr, nullptr)) return Err(AppError::shell("cannot open a display"));
    auto app = std::make_unique<GtkApp>(std::move(context), std::move(parts_->plugins), std::move(parts_->setup),
                                        std::move(parts_->dispatcher), std::move(parts_->deny), std::move(parts_->opener),
                                        std::move(parts_->args), std::move(parts_->tray_libraries));
    TRY(app->init());
    return std::unique_ptr<App>(std::move(app));
}

bool display_available() { return gtk_init_check(nullptr, nullptr); }

}  // namespace shell
