// The real shell with real windows and pages under Xvfb: the embedded fixture pages, the
// security policy, the bridge, the access table, events, the asset scheme, frames and a remote
// page.
// The outer test starts this binary again inside its own X server and session bus.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fakes/display_session.hpp"
#include "fakes/recording_app_handle.hpp"
#include "main/app_config.hpp"
#include "main/command_dispatcher.hpp"
#include "main/embedded_assets.hpp"
#include "main/window_handlers.hpp"
#include "page_driver.hpp"
#include "shell/shell.hpp"
#include "utils/endpoints.hpp"
#include "utils/fs_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

TEST(ShellSmoke, PagesBridgeAndPolicyUnderXvfb) {
    shell_test::expect_passes_in_display("ShellSmokeInner.*");
}

// Counts the commands that reach the dispatcher.
class CountingDispatcher final : public shell::Dispatcher {
public:
    explicit CountingDispatcher(std::shared_ptr<shell::Dispatcher> inner) : inner_(std::move(inner)) {}
    bool dispatch(shell::Invocation inv) override {
        ++count;
        return inner_->dispatch(std::move(inv));
    }
    bool knows(std::string_view cmd) const override { return inner_->knows(cmd); }
    std::atomic<int> count{0};

private:
    std::shared_ptr<shell::Dispatcher> inner_;
};

// Two loopback web servers: the first is the product's host of the endpoint table, so the page
// policy lets pages frame it; the second is any other host.
struct FrameHosts {
    httplib::Server allowed, other;
    int allowed_port = 0, other_port = 0;
    std::atomic<int> other_requests{0};
    std::thread a, b;
    FrameHosts() {
        allowed.Get("/frame.html", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content("<!doctype html><script>parent.postMessage('framed:" + std::to_string(allowed_port) +
                                "', '*')</script>",
                            "text/html");
        });
        other.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
            ++other_requests;
            res.set_content("<!doctype html><script>parent.postMessage('framed:other', '*')</script>", "text/html");
        });
        allowed_port = allowed.bind_to_any_port("127.0.0.1");
        other_port = other.bind_to_any_port("127.0.0.1");
        a = std::thread([this] { allowed.listen_after_bind(); });
        b = std::thread([this] { other.listen_after_bind(); });
    }
    ~FrameHosts() {
        allowed.stop();
        other.stop();
        a.join();
        b.join();
    }
    std::string allowed_url() const { return "http://127.0.0.1:" + std::to_string(allowed_port) + "/frame.html"; }
    std::string other_url() const { return "http://127.0.0.1:" + std::to_string(other_port) + "/frame.html"; }
};

struct Scenario : shell_test::PageDriver {
    CountingDispatcher* dispatcher = nullptr;
    fakes::RecordingOpener* opener = nullptr;
    FrameHosts* frames = nullptr;
    fs_fixture::LogCapture* log = nullptr;
    fs::path scratch;
    std::thread::id main_thread;  // the shell's loop runs here

    // Invokes a command from a page; answers {"ok": value} or {"err": value}.
    Json invoke(const std::string& label, const std::string& cmd, const Json& args = Json::object()) {
        return call(label, "try { return { ok: await window.__TDX__.invoke(" + Json(cmd).dump() + ", " + args.dump() +
                               ") }; } catch (e) { return { err: e }; }");
    }
    bool wait_loaded(const std::string& label) {
        return wait_for(label, "document.readyState === 'complete' && window.__TDX__");
    }
    void open(const std::string& label, const std::string& url, bool visible = false) {
        desktop::WindowConfig c;
        c.label = label;
        c.url = url;
        c.visible = visible;
        c.width = 400;
        c.height = 300;
        ASSERT_TRUE(app->handle().create_window(c).has_value());
    }

    void run() {
        ASSERT_TRUE(wait_loaded("main"));

        // Created hidden: nothing is mapped before it is shown.
        EXPECT_FALSE(app->window_was_mapped("main"));
        EXPECT_FALSE(app->handle().window_state("main")->visible);

        // The main page runs under its policy without a violation; style attributes apply.
        EXPECT_TRUE(wait_for("main", "window.__mainModuleRan === true"));
        EXPECT_EQ(call("main", "return window.__violations"), Json::array());
        EXPECT_EQ(call("main", "return getComputedStyle(document.getElementById('styled')).color"), "rgb(1, 2, 3)");
        EXPECT_EQ(call("main", "return [window.__TDX__.label, window.__TDX__.inShell, window.__TDX_IN_SHELL__]"),
                  Json::array({"main", true, true}));
        EXPECT_EQ(call("main", "return window.__TDX__.convertFileSrc('/tmp/a b.png')"),
                  "asset://localhost/%2Ftmp%2Fa%20b.png");

        // Own commands: an answer, and an error with exactly "message" and "kind".
        EXPECT_EQ(invoke("main", "get_app_version"), Json({{"ok", "0.3.1"}}));
        const Json failed = invoke("main", std::string(app::CommandDispatcher::kAlwaysFailsCommand));
        ASSERT_TRUE(failed.contains("err")) << failed;
        EXPECT_EQ(failed["err"], Json({{"message", "Other error: this command always fails"},
                                       {"kind", "Other(\"this command always fails\")"}}));

        // A platform operation the launcher set lacks.
        EXPECT_EQ(invoke("main", "plugin:window|hide"), Json({{"err", "Command plugin:window|hide not allowed by ACL"}}));
        EXPECT_EQ(invoke("main", "plugin:fs|read_file", {{"path", "/etc/hostname"}}),
                  Json({{"err", "Command plugin:fs|read_file not allowed by ACL"}}));
        EXPECT_EQ(invoke("main", "plugin:menu|new"), Json({{"err", "Command plugin:menu|new is not supported"}}));
        EXPECT_EQ(invoke("main", "plugin:app|version"), Json({{"ok", "0.3.1"}}));

        // Bad messages are refused with a plain text and nothing runs.
        const int before = dispatcher->count;
        EXPECT_EQ(call("main", "try { await window.__TDX__.invoke(5); return null; } catch (e) { return e; }"),
                  "invalid bridge message: `cmd` must be a string");
        const Json direct = call("main", "return await window.webkit.messageHandlers.tdx.postMessage("
                                         "{ cmd: 'get_app_version', args: {} })");
        EXPECT_EQ(direct, Json({{"err", "bridge message refused: it does not come from this window's page"}}));
        EXPECT_EQ(call("main", "return await window.webkit.messageHandlers.tdx.postMessage('get_app_version')"),
                  Json({{"err", "invalid bridge message: expected an object"}}));
        EXPECT_EQ(dispatcher->count, before);

        // A window whose allow-list lacks the command: refused before it runs.
        open("probe_window", "index.html");
        ASSERT_TRUE(wait_loaded("probe_window"));
        EXPECT_EQ(invoke("probe_window", "get_app_version"),
                  Json({{"err", "Command get_app_version not allowed by ACL"}}));
        EXPECT_EQ(invoke("probe_window", "plugin:window|show"), Json({{"err", "Command plugin:window|show not allowed by ACL"}}));
        EXPECT_EQ(dispatcher->count, before);

        // Events: emit reaches every subscribed page, emit_to only its window.
        open("single_log_window_abc", "single-log-window.html");
        ASSERT_TRUE(wait_loaded("single_log_window_abc"));
        for (const char* label : {"main", "single_log_window_abc"})
            EXPECT_TRUE(call(label, "window.__got = []; await window.__TDX__.listen('ping', (e) => window.__got.push(e));"
                                    " return true;")
                            .is_boolean());
        ASSERT_TRUE(app->handle().emit("ping", R"({"n":1})").has_value());
        ASSERT_TRUE(app->handle().emit_to("main", "ping", R"({"n":2})").has_value());
        ASSERT_TRUE(wait_for("main", "window.__got.length === 2"));
        ASSERT_TRUE(wait_for("single_log_window_abc", "window.__got.length === 1"));
        const Json main_got = call("main", "return window.__got");
        EXPECT_EQ(main_got[0]["event"], "ping");
        EXPECT_TRUE(main_got[0]["id"].is_number());
        EXPECT_EQ(main_got[0]["payload"], Json({{"n", 1}}));
        EXPECT_EQ(main_got[1]["payload"], Json({{"n", 2}}));
        EXPECT_EQ(call("single_log_window_abc", "return window.__got.map((e) => e.payload.n)"), Json::array({1}));
        // From a page to one window.
        EXPECT_EQ(invoke("single_log_window_abc", "plugin:event|emit_to",
                         {{"target", {{"kind", "AnyLabel"}, {"label", "main"}}}, {"event", "ping"}, {"payload", 3}}),
                  Json({{"ok", nullptr}}));
        EXPECT_TRUE(wait_for("main", "window.__got.length === 3 && window.__got[2].payload === 3"));
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(call("single_log_window_abc", "return window.__got.length"), 1);

        // An inline script without a hash is blocked and reported.
        open("csp_probe", "csp-inline.html");
        ASSERT_TRUE(wait_loaded("csp_probe"));
        EXPECT_TRUE(wait_for("csp_probe", "window.__violations.length > 0"));
        EXPECT_EQ(call("csp_probe", "return [window.__inlineRan === undefined, window.__violations[0].split(' ')[0]]"),
                  Json::array({true, "script-src-elem"}));

        // A close request of the window manager: a page that listens to it gets it and its window
        // stays until the page closes it; a window whose page does not listen closes at once.
        open("clip_editor", "clip-editor-window.html");
        ASSERT_TRUE(wait_loaded("clip_editor"));
        EXPECT_TRUE(call("clip_editor", "window.__asked = []; await window.__TDX__.listen('close-requested',"
                                        " (e) => window.__asked.push(e.payload)); return true;")
                        .is_boolean());
        ASSERT_TRUE(app->handle().close("clip_editor").has_value());
        EXPECT_TRUE(wait_for("clip_editor", "window.__asked.length === 1"));
        EXPECT_EQ(call("clip_editor", "return window.__asked"), Json::array({nullptr}));
        EXPECT_TRUE(app->handle().has_window("clip_editor"));
        ASSERT_TRUE(app->handle().close("csp_probe").has_value());
        EXPECT_FALSE(app->handle().has_window("csp_probe"));
        // The editor closes its own window; no close request goes to the page then.
        // (The page goes with its window, so its call is made after this script has answered.)
        ASSERT_TRUE(
            app->evaluate("clip_editor", "setTimeout(() => window.__TDX__.invoke('clip_editor_close'), 50), true").has_value());
        for (int i = 0; i < 400 && app->handle().has_window("clip_editor"); ++i) std::this_thread::sleep_for(25ms);
        EXPECT_FALSE(app->handle().has_window("clip_editor"));

        // The asset scheme: a file, a range, and the deny list by every road.
        const std::string data = "0123456789abcdefghijklmnopqrstuvwxyz";
        std::ofstream(scratch / "plain.txt") << data;
        const std::string fetch_fn =
            "const r = await fetch(window.__TDX__.convertFileSrc(P), H ? { headers: { Range: H } } : {});"
            " return [r.status, await r.text()];";
        auto fetch = [&](const fs::path& p, const std::string& range = "") {
            return call("main", "const P = " + Json(p.string()).dump() + "; const H = " + Json(range).dump() + ";" +
                                    fetch_fn);
        };
        EXPECT_EQ(fetch(scratch / "plain.txt"), Json::array({200, data}));
        EXPECT_EQ(fetch(scratch / "plain.txt", "bytes=10-19"), Json::array({206, "abcdefghij"}));
        fs::create_directories(scratch / "root" / "sub");
        std::ofstream(scratch / "root" / "accounts.json") << R"({"token":"secret"})";
        fs::create_symlink(scratch / "root" / "accounts.json", scratch / "link.json");
        for (const fs::path& p : {scratch / "root" / "accounts.json", scratch / "root" / "sub" / ".." / "accounts.json",
                                  scratch / "link.json"})
            EXPECT_EQ(fetch(p), Json::array({403, "asset protocol not configured to allow the path: " + p.string()}));
        EXPECT_EQ(fetch(scratch / "root")[0], 400);
        ::mkfifo((scratch / "fifo").c_str(), 0600);
        EXPECT_EQ(fetch(scratch / "fifo")[0], 400);
        EXPECT_EQ(fetch(scratch / "missing.txt")[0], 404);

        // The opener: allowed schemes reach the system's handler, others are refused.
        EXPECT_EQ(invoke("main", "plugin:opener|open_url", {{"url", "https://example.org/x"}}), Json({{"ok", nullptr}}));
        EXPECT_EQ(invoke("main", "plugin:opener|open_url", {{"url", "javascript:alert(1)"}}),
                  Json({{"err", "Not allowed to open url javascript:alert(1)"}}));
        EXPECT_EQ(opener->calls(), std::vector<std::string>{"url https://example.org/x"});

        // A remote page gets no bridge.
        httplib::Server server;
        server.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<!doctype html><title>remote</title><p>remote</p>", "text/html");
        });
        const int port = server.bind_to_any_port("127.0.0.1");
        std::thread serving([&] { server.listen_after_bind(); });
        open("remote_probe", "http://127.0.0.1:" + std::to_string(port) + "/");
        EXPECT_TRUE(wait_for("remote_probe", "document.readyState === 'complete' && document.title === 'remote'"));
        EXPECT_EQ(call("remote_probe", "return [typeof window.__TDX__, typeof (window.webkit && window.webkit.messageHandlers"
                                       " && window.webkit.messageHandlers.tdx)]"),
                  Json::array({"undefined", "undefined"}));
        server.stop();
        serving.join();

        // Frames: the product's host loads in a frame; another host is refused by the policy; the
        // main frame itself does not leave the app for the product's host.
        EXPECT_TRUE(call("main", "window.__framed = []; addEventListener('message', (e) => window.__framed.push(e.data));"
                                 " return true;")
                        .is_boolean());
        const std::string add_frame = "const f = document.createElement('iframe'); f.src = U; document.body.appendChild(f);"
                                      " return true;";
        call("main", "const U = " + Json(frames->allowed_url()).dump() + "; " + add_frame);
        EXPECT_TRUE(wait_for("main", "window.__framed.includes('framed:" + std::to_string(frames->allowed_port) + "')"));
        call("main", "const U = " + Json(frames->other_url()).dump() + "; " + add_frame);
        EXPECT_TRUE(wait_for("main", "window.__violations.some((v) => v.startsWith('frame-src') && v.includes('" +
                                         std::to_string(frames->other_port) + "'))"));
        EXPECT_EQ(frames->other_requests.load(), 0);
        call("main", "window.__stayed = true; location.href = " + Json(frames->allowed_url()).dump() + "; return true;");
        const std::string stopped = "Main-frame navigation of main to " + frames->allowed_url() + " refused";
        for (int i = 0; i < 400 && log->matching(stopped).empty(); ++i) std::this_thread::sleep_for(25ms);
        EXPECT_EQ(log->matching(stopped).size(), 1u);
        EXPECT_EQ(call("main", "return [window.__stayed === true, location.protocol]"), Json::array({true, "tdx:"}));
        // The page kept its subscriptions: an event still reaches it.
        ASSERT_TRUE(app->handle().emit_to("main", "ping", R"({"n":4})").has_value());
        EXPECT_TRUE(wait_for("main", "window.__got.some((e) => e.payload.n === 4)"));
        EXPECT_EQ(call("main", "return window.__framed.includes('framed:other')"), false);
        // Scripts the shell runs in a page count as the user's doing: the address goes to the
        // system's browser (from a task of its own) instead of replacing the page.
        for (int i = 0; i < 400 && opener->calls().size() < 2; ++i) std::this_thread::sleep_for(25ms);
        EXPECT_EQ(opener->calls(), (std::vector<std::string>{"url https://example.org/x", "url " + frames->allowed_url()}));

        // No "about:" address replaces the app's page; a frame of the page still starts blank (with
        // or without naming "about:blank") and takes a document written into it.
        for (const char* address : {"about:blank", "about:srcdoc", "about:config"}) {
            SCOPED_TRACE(address);
            call("main", std::string("window.__stayed = true; location.href = '") + address + "'; return true;");
            std::this_thread::sleep_for(300ms);
            EXPECT_EQ(call("main", "return [window.__stayed === true, location.protocol]"), Json::array({true, "tdx:"}));
        }
        EXPECT_EQ(call("main", "const f = document.createElement('iframe'); document.body.appendChild(f);"
                               " await new Promise((r) => setTimeout(r, 200));"
                               " f.contentDocument.body.textContent = 'written'; return [f.contentWindow.location.href,"
                               " f.contentDocument.body.textContent];"),
                  Json::array({"about:blank", "written"}));
        EXPECT_EQ(call("main", "const f = document.createElement('iframe'); f.src = 'about:blank'; document.body.appendChild(f);"
                               " await new Promise((r) => setTimeout(r, 200));"
                               " return [f.contentWindow.location.href, !!f.contentDocument.body];"),
                  Json::array({"about:blank", true}));
        ASSERT_TRUE(app->handle().emit_to("main", "ping", R"({"n":5})").has_value());
        EXPECT_TRUE(wait_for("main", "window.__got.some((e) => e.payload.n === 5)"));
        EXPECT_EQ(opener->calls().size(), 2u);

        // Shown at last: now the window is mapped.
        ASSERT_TRUE(app->handle().show("main").has_value());
        EXPECT_TRUE(wait_for("main", "document.visibilityState === 'visible'"));
        EXPECT_TRUE(app->window_was_mapped("main"));

        // Files dragged from another program and dropped on the window reach its page.
        fs::create_directories(scratch / "drop" / "My World");
        std::ofstream(scratch / "drop" / "a.jar") << "a";
        std::ofstream(scratch / "drop" / "b.jar") << "b";
        EXPECT_TRUE(call("main", "window.__drags = []; for (const n of ['drag-enter', 'drag-drop', 'drag-leave'])"
                                 " await window.__TDX__.listen(n, (e) => window.__drags.push([e.event, e.payload]));"
                                 " return true;")
                        .is_boolean());
        const auto size = app->handle().window_state("main");
        ASSERT_TRUE(size.has_value());
        const std::string uris = "file://" + (scratch / "drop" / "a.jar").string() + "\r\nfile://" +
                                 (scratch / "drop" / "b.jar").string() + "\r\nfile://" +
                                 (scratch / "drop" / "My%20World").string() + "\r\n";
        const int status = std::system(("TDX_DROP_URIS=" + fakes::shell_quote(uris) + " " +
                                        fakes::self_test_command("DropSource.DISABLED_DragsFilesToTheScreenCentre"))
                                           .c_str());
        EXPECT_EQ(status, 0);
        if (wait_for("main", "window.__drags.some((d) => d[0] === 'drag-drop')")) {
            const Json drags = call("main", "return window.__drags");
            const Json paths = Json::array({(scratch / "drop" / "a.jar").string(), (scratch / "drop" / "b.jar").string(),
                                            (scratch / "drop" / "My World").string()});
            EXPECT_EQ(drags, Json::array({Json::array({"drag-enter", {{"paths", paths}}}),
                                          Json::array({"drag-drop", {{"paths", paths}}})}));
        }

        // Last, as it ends the program: the main window's close with the clip editor open. The
        // editor's page is asked; the first time it stays ("clip_editor_stayed", heard by the
        // program on the main thread), the second time it closes its window, and then the
        // program exits.
        open("clip_editor", "clip-editor-window.html");
        ASSERT_TRUE(wait_loaded("clip_editor"));
        EXPECT_TRUE(call("clip_editor", "window.__asked = 0; await window.__TDX__.listen('close-requested', () => {"
                                        " window.__asked += 1;"
                                        " if (window.__asked === 1) window.__TDX__.emit('clip_editor_stayed');"
                                        " else window.__TDX__.invoke('clip_editor_close'); }); return true;")
                        .is_boolean());
        std::atomic<bool> heard_on_main{false};
        app->handle().on_event("clip_editor_stayed", [&heard_on_main, main = main_thread](const std::string& json) {
            if (json == "null" && std::this_thread::get_id() == main) heard_on_main = true;
        });
        auto quit = std::make_shared<app::MainWindowClose>(app->handle());
        quit->attach();
        ASSERT_TRUE(app->handle()
                        .on_window_event("main",
                                         [quit](desktop::WindowEvent& e) {
                                             if (e.kind == desktop::WindowEvent::Kind::CloseRequested)
                                                 quit->requested(e);
                                         })
                        .has_value());
        ASSERT_TRUE(app->handle().close("main").has_value());
        EXPECT_TRUE(wait_for("clip_editor", "window.__asked === 1"));
        for (int i = 0; i < 800 && log->matching("The clip editor stays open. Not exiting.").empty(); ++i)
            std::this_thread::sleep_for(25ms);
        EXPECT_EQ(log->matching("The clip editor stays open. Not exiting.").size(), 1u);
        EXPECT_TRUE(heard_on_main);
        EXPECT_TRUE(app->handle().has_window("main"));
        EXPECT_TRUE(app->handle().has_window("clip_editor"));
        EXPECT_TRUE(log->matching("Exiting application.").empty());
        // Asked again, the editor closes and the program ends: from here on the loop may be gone,
        // so only the log is read.
        ASSERT_TRUE(app->handle().close("main").has_value());
        for (int i = 0; i < 800 && log->matching("The clip editor is closed. Exiting application.").empty(); ++i)
            std::this_thread::sleep_for(25ms);
        EXPECT_EQ(log->matching("The clip editor is closed. Exiting application.").size(), 1u);
    }
};

// Another program dragging files: a small window at the top left offers the URI list of
// TDX_DROP_URIS; the pointer, driven by xdotool, presses on it, moves to the screen's centre
// (where the launcher's centred main window is) and lets go.
TEST(DropSource, DISABLED_DragsFilesToTheScreenCentre) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    const char* uris = std::getenv("TDX_DROP_URIS");
    ASSERT_NE(uris, nullptr);
    static std::string list = uris;
    static bool ended = false;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    gtk_window_set_default_size(GTK_WINDOW(window), 100, 100);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), box);
    GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint) {
                         gtk_selection_data_set(data, gdk_atom_intern_static_string("text/uri-list"), 8,
                                                reinterpret_cast<const guchar*>(list.data()), static_cast<gint>(list.size()));
                     }),
                     nullptr);
    g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*) { ended = true; }), nullptr);
    gtk_widget_show_all(window);
    for (int i = 0; i < 200 && !gtk_widget_get_mapped(window); ++i) gtk_main_iteration_do(FALSE), g_usleep(10'000);
    ASSERT_TRUE(gtk_widget_get_mapped(window));
    const gchar* argv[] = {"xdotool", "mousemove", "50", "50", "sleep", "0.3", "mousedown", "1", "sleep", "0.2",
                           "mousemove", "80", "80", "sleep", "0.2", "mousemove", "400", "300", "sleep", "0.2",
                           "mousemove", "900", "520", "sleep", "0.2", "mousemove", "960", "540", "sleep", "0.5",
                           "mouseup", "1", nullptr};
    GError* err = nullptr;
    ASSERT_TRUE(g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                              &err))
        << (err ? err->message : "");
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!ended && std::chrono::steady_clock::now() < end) {
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        g_usleep(5'000);
    }
    EXPECT_TRUE(ended);
}

TEST(ShellSmokeInner, DISABLED_Scenario) {
    const fs::path scratch = fakes::display_scratch_dir();
    auto log = fs_fixture::LogCapture::install();
    FrameHosts frames;
    // The product's host, as a whole-process test would set it through TDX_ENDPOINTS_FILE.
    utils::Endpoints::set("rivedovuzod_launcher_api",
                          "http://127.0.0.1:" + std::to_string(frames.allowed_port) + "/mod/api/launcher");

    shell::AppContext context;
    context.config = app::application_config();
    auto table = shell::AssetTable::from_blob(app::embedded_asset_blob());
    ASSERT_TRUE(table.has_value());
    context.assets = *table;
    context.access = app::window_access_table();
    context.access.own_commands.push_back(
        {app::launcher_window_patterns(), {std::string(app::CommandDispatcher::kAlwaysFailsCommand)}});

    auto inner = app::CommandDispatcher::with_launcher_commands();
    inner->add_test_commands();
    auto dispatcher = std::make_shared<CountingDispatcher>(inner);
    auto opener = std::make_unique<fakes::RecordingOpener>();
    Scenario scenario;
    scenario.dispatcher = dispatcher.get();
    scenario.opener = opener.get();
    scenario.frames = &frames;
    scenario.log = log.get();
    scenario.scratch = fs::canonical(scratch);
    scenario.main_thread = std::this_thread::get_id();

    shell::Builder builder;
    builder.plugin(shell::make_process_plugin())
        .plugin(shell::make_fs_plugin())
        .plugin(shell::make_named_plugin("updater"))
        .plugin(shell::make_named_plugin("cli"))
        .plugin(shell::make_named_plugin("single-instance"))
        .plugin(shell::make_dialog_plugin())
        .plugin(shell::make_named_plugin("deep-link"))
        .plugin(shell::make_opener_plugin())
        .plugin(shell::make_clipboard_plugin())
        .dispatcher(dispatcher)
        .opener(std::move(opener))
        .asset_deny_list([root = scenario.scratch] {
            return std::vector<fs::path>{root / "root" / "accounts.json", root / "meta" / "auth"};
        });
    shell_test::run_scenario(builder, std::move(context), scenario, [&scenario] { scenario.run(); });
}

}  // namespace
