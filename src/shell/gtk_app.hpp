#pragma once
// The window shell on GTK 3 and WebKitGTK 4.1. Every GTK and WebKit call runs on the main
// thread; calls from other threads are posted there and waited for. Command handlers, asset
// decoding and file reads run on the runtime.
//
// The shell's own header: the GtkApp class and the helpers its parts share. Each part of the
// class is defined in its own file (gtk_windows.cpp, gtk_tray.cpp, ...).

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
#include "shell/app_origin.hpp"
#include "shell/bridge.hpp"
#include "shell/file_drop.hpp"
#include "shell/opener.hpp"
#include "shell/security_policy.hpp"
#include "shell/shell.hpp"
#include "shell/work.hpp"
#include "tandel_logging/log.hpp"
#include "commands/deep_link_utils.hpp"
#include "utils/self_updater.hpp"
#include "utils/subprocess.hpp"

namespace shell::gtk {


using Json = nlohmann::json;
constexpr std::string_view kTarget = "shell::gtk_shell";
constexpr const char* kHandlerName = "tdx";

inline std::thread::id g_main_thread;

inline bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

// Runs `fn` on the main thread: at once when called there, else queued on the default main
// context, which only the main thread's loop runs. Not g_main_context_invoke: called from
// another thread, that runs the function on the calling thread whenever it can take the
// context, that is whenever the loop is not running at that moment (between the setup step and
// gtk_main, and after the loop ended while the process exits), and GTK and WebKit abort the
// process when used off the main thread. What is queued after the loop ended never runs: the
// process is ending, and a caller waiting for it waits until it ends.
inline void post_to_main(std::function<void()> fn) {
    if (on_main_thread()) {
        fn();
        return;
    }
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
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

inline std::string random_key() {
    std::random_device rd;
    std::string key;
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) key.push_back(kHex[rd() % 16]);
    return key;
}

inline bool is_remote_url(std::string_view url) {
    return url.starts_with("http://") || url.starts_with("https://");
}

inline AppError no_window(std::string_view label) { return AppError::shell(fmt::format("window not found: {}", label)); }

// Starts `exe` with `argv` and the launcher's relaunch environment (and `extra_env`, "NAME=value"
// entries), inheriting no descriptor beyond the
// standard three and no blocked or ignored signal. 0, or the error number of a failed start
// (an executable that cannot be run is reported here, not by a child that exits at once).
inline int spawn_detached(const std::filesystem::path& exe, const std::vector<char*>& argv,
                          const std::vector<std::string>& extra_env = {}) {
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
    std::vector<std::string> entries = utils::subprocess::relaunch_environment();
    entries.insert(entries.end(), extra_env.begin(), extra_env.end());
    utils::subprocess::EnvironmentBlock env(std::move(entries));
    const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), env.get());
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

class GtkApp final : public App, public desktop::AppHandle {
public:
    GtkApp(AppContext context, std::vector<std::unique_ptr<Plugin>> plugins, SetupStep setup,
           std::shared_ptr<Dispatcher> dispatcher, AssetProtocol::DenyList deny, std::unique_ptr<desktop::Opener> opener,
           std::vector<std::string> args, std::vector<std::string> tray_libraries);

    ~GtkApp() override;

    Result<void> init();

    // ---- App ----
    desktop::AppHandle& handle() override;

    int run() override;

    Result<std::string> call_function(std::string_view label, const std::string& body) override;
    Result<std::string> evaluate(std::string_view label, const std::string& expression) override;
    bool window_was_mapped(std::string_view label) override;

    // ---- desktop::AppHandle: windows ----
    std::vector<std::string> window_labels() override;
    bool has_window(std::string_view label) override;

    Result<void> create_window(const desktop::WindowConfig& config) override;

    Result<void> show(std::string_view label) override;
    Result<void> hide(std::string_view label) override;
    Result<void> close(std::string_view label) override;
    Result<void> destroy(std::string_view label) override;
    Result<void> minimize(std::string_view label) override;
    Result<void> unminimize(std::string_view label) override;
    Result<void> set_focus(std::string_view label) override;
    Result<void> set_always_on_top(std::string_view label, bool on) override;
    Result<void> set_transient_for(std::string_view label, std::string_view parent) override;
    Result<desktop::WindowState> window_state(std::string_view label) override;
    Result<std::optional<desktop::Monitor>> primary_monitor(std::string_view label) override;
    Result<void> set_position(std::string_view label, double x, double y) override;
    Result<void> on_window_event(std::string_view label, desktop::WindowEventHandler handler) override;
    void on_page_load_started(std::function<void(const std::string&, const std::string&)> handler) override;

    // ---- desktop::AppHandle: process, tray, deep links ----
    std::vector<std::string> process_args() override;

    Result<void> create_tray(const desktop::TrayConfig& config) override;

    std::vector<std::string> deep_link_schemes() override;

    Result<void> register_deep_link_scheme(std::string_view scheme) override;

    Result<std::vector<std::string>> deep_link_current() override;
    void on_deep_link(desktop::DeepLinkListener listener) override;
    void deliver_deep_links(const std::vector<std::string>& urls) override;

    // ---- desktop::AppHandle: events ----
    Result<void> emit_all(std::string_view event, const std::string& json) override;
    Result<void> emit_to(std::string_view label, std::string_view event, const std::string& json) override;
    void on_event(std::string_view event, std::function<void(const std::string& json)> listener) override;

    // ---- desktop::AppHandle: dialogs ----
    Result<std::optional<std::size_t>> message_dialog(const desktop::MessageDialog& d) override;

    Result<std::vector<std::filesystem::path>> file_dialog(const desktop::FileDialog& d) override;

    desktop::Opener& opener() override;

    Result<void> clipboard_write_text(const std::string& text) override;
    Result<void> clipboard_write_png(const std::string& png) override;
    std::optional<std::string> page_file(std::string_view path) override;

    void exit(int code) override;

    Result<void> restart() override;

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

    Result<void> create_tray_main(const desktop::TrayConfig& config);

    // Writes a desktop entry for the scheme into the user's applications folder and makes it
    // the default handler of "x-scheme-handler/<scheme>".
    Result<void> register_scheme(const std::string& scheme);

    AppContext context_;
    // Where app pages come from (shell/app_origin.hpp); fixed for the program's life.
    const std::string app_origin_;
    bool is_app_url(std::string_view uri) const { return on_origin(uri, app_origin_); }
    std::vector<std::unique_ptr<Plugin>> plugins_;
    SetupStep setup_;
    std::shared_ptr<Dispatcher> dispatcher_;
    AssetProtocol assets_;
    // Shared with the outside opens still on their way, which may outlive the app.
    std::shared_ptr<desktop::Opener> opener_;
    EventHub events_;
    BridgeCore bridge_;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
    std::vector<std::function<void(const std::string&, const std::string&)>> load_started_handlers_;
    std::vector<guchar> icon_;
    std::atomic<int> exit_code_{0};
    std::atomic<bool> exit_requested_{false};
    std::atomic<bool> running_{false};

    [[noreturn]] static void fatal_setup(const std::string& error);

    Window* find(std::string_view label);
    Window* find_by_view(WebKitWebView* view);

    GtkWindow* parent_window();

    template <class F>
    Result<void> with_window(std::string_view label, F&& fn) {
        return on_main([&]() -> Result<void> {
            auto* w = find(label);
            if (!w) return Err(no_window(label));
            fn(*w);
            return {};
        });
    }

    void request_close(Window& w);

    void fire(Window& w, desktop::WindowEvent::Kind kind);

    Result<void> create_window_main(const desktop::WindowConfig& c);

    // ---- window signals ----
    static Window* window_of(GtkWidget* widget);
    static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer);
    static void on_destroy(GtkWidget* widget, gpointer);
    static gboolean on_map(GtkWidget* widget, GdkEvent*, gpointer);
    static gboolean on_state(GtkWidget* widget, GdkEventWindowState* e, gpointer);
    static gboolean on_focus_in(GtkWidget* widget, GdkEvent*, gpointer);
    static gboolean on_focus_out(GtkWidget* widget, GdkEvent*, gpointer);
    static gboolean on_press(GtkWidget* widget, GdkEventButton* e, gpointer);

    // ---- files dragged from the desktop ----
    // A drag of files from another program; drags that start in the page stay the web view's.
    static Window* file_drag_window(GtkWidget* widget, GdkDragContext* ctx);
    static void ask_drag_data(GtkWidget* widget, GdkDragContext* ctx, guint time);
    static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time, gpointer);
    static void on_drag_leave(GtkWidget* widget, GdkDragContext* ctx, guint, gpointer);
    static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time, gpointer);
    static void on_drag_data_received(GtkWidget* widget, GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint,
                                      guint time, gpointer);

    // ---- navigation: app windows stay on the app origin ----
    static bool opener_scheme(std::string_view uri);
    static void open_outside(const std::string& uri);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* nav, gpointer);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer);
    static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer);

    // ---- the bridge ----
    static gboolean on_message(WebKitUserContentManager* ucm, JSCValue* value, WebKitScriptMessageReply* reply, gpointer);

    void deliver(const std::map<std::string, std::vector<EventHub::Target>>& subs, std::string_view event,
                 const std::string& payload);

    // The program's own listeners (on_event), called on the main thread.
    std::mutex event_listeners_mu_;
    std::vector<std::pair<std::string, std::function<void(const std::string&)>>> event_listeners_;
    void hear(std::string_view event, const std::string& payload);

    Result<std::string> script_call(std::string_view label, const std::string& code, bool async_function);

    // ---- the window and webview groups of platform operations ----
    std::optional<PlatformResult> core_op(const PlatformCall& call);

    // ---- URI schemes ----
    static void finish_error(WebKitURISchemeRequest* request, int status, const std::string& text,
                             bool cors = false);

    static void app_scheme_cb(WebKitURISchemeRequest* request, gpointer);

    static void asset_scheme_cb(WebKitURISchemeRequest* request, gpointer);
};

inline GtkApp* g_app = nullptr;  // one shell per process: the URI schemes are process-wide

}  // namespace shell::gtk
