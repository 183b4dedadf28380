// The whole program under Xvfb and its own session bus, with temporary HOME and XDG folders:
// "version", a first start up to the main window, a second start with a sign-in link and one
// without arguments handed to the running launcher, hand-overs to it while it is frozen (no
// answer: the reason and exit code 1), the scheme handler, the close request of
// the main window, a start without the indicator library and one whose database cannot open.
// Every start has TDX_DEV_URL naming a listening loopback port: a build that is no development
// build serves its own table and never connects there.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "config/config.hpp"
#include "fakes/display_session.hpp"
#include "test_paths.hpp"

// Last: Xlib defines short macro names.
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using fakes::has;

std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Inside the display: sends the window manager's close request (WM_DELETE_WINDOW) to the
// viewable top-level window named "RivedOvuzod Launcher", as a window manager would on a click of the
// close button. There is no window manager under Xvfb, so the test plays its part.
TEST(ProcessHelper, DISABLED_RequestCloseOfTheMainWindow) {
    void* x11 = ::dlopen("libX11.so.6", RTLD_NOW);
    ASSERT_NE(x11, nullptr);
    auto open_display = reinterpret_cast<Display* (*)(const char*)>(::dlsym(x11, "XOpenDisplay"));
    auto intern = reinterpret_cast<Atom (*)(Display*, const char*, Bool)>(::dlsym(x11, "XInternAtom"));
    auto query_tree = reinterpret_cast<Status (*)(Display*, Window, Window*, Window*, Window**, unsigned*)>(
        ::dlsym(x11, "XQueryTree"));
    auto fetch_name = reinterpret_cast<Status (*)(Display*, Window, char**)>(::dlsym(x11, "XFetchName"));
    auto send_event = reinterpret_cast<Status (*)(Display*, Window, Bool, long, XEvent*)>(::dlsym(x11, "XSendEvent"));
    auto x_free = reinterpret_cast<int (*)(void*)>(::dlsym(x11, "XFree"));
    auto flush = reinterpret_cast<int (*)(Display*)>(::dlsym(x11, "XFlush"));
    auto default_root = reinterpret_cast<Window (*)(Display*)>(::dlsym(x11, "XDefaultRootWindow"));
    auto attributes = reinterpret_cast<Status (*)(Display*, Window, XWindowAttributes*)>(
        ::dlsym(x11, "XGetWindowAttributes"));
    auto close_display = reinterpret_cast<int (*)(Display*)>(::dlsym(x11, "XCloseDisplay"));
    // Closed on every way out, so a leak checker sees no connection left behind.
    std::unique_ptr<Display, int (*)(Display*)> display(open_display(nullptr), close_display);
    Display* d = display.get();
    ASSERT_NE(d, nullptr);
    Window root_ret, parent, *children = nullptr;
    unsigned count = 0;
    ASSERT_TRUE(query_tree(d, default_root(d), &root_ret, &parent, &children, &count));
    int sent = 0;
    for (unsigned i = 0; i < count; ++i) {
        char* name = nullptr;
        if (fetch_name(d, children[i], &name) && name) {
            XWindowAttributes attrs{};
            // The tray icon's window may carry the same name; only the mapped main window counts.
            if (std::string(name) == "RivedOvuzod Launcher" && attributes(d, children[i], &attrs) &&
                attrs.map_state == IsViewable) {
                XEvent ev{};
                ev.xclient.type = ClientMessage;
                ev.xclient.window = children[i];
                ev.xclient.message_type = intern(d, "WM_PROTOCOLS", False);
                ev.xclient.format = 32;
                ev.xclient.data.l[0] = static_cast<long>(intern(d, "WM_DELETE_WINDOW", False));
                ev.xclient.data.l[1] = CurrentTime;
                send_event(d, children[i], False, NoEventMask, &ev);
                ++sent;
            }
            x_free(name);
        }
    }
    if (children) x_free(children);
    flush(d);
    EXPECT_EQ(sent, 1);
}

// Through the front program, as a person or the desktop starts the launcher: the second starts
// are handed over by it, without the window program.
TEST(Process, FirstStartSecondStartsSchemeAndClose) {
    const std::string project = config::LauncherDirectory::project_folder_name();
    const std::string bin = fakes::shell_quote(TDX_LAUNCHER_FRONT);
    const std::string close_main = fakes::self_test_command("ProcessHelper.DISABLED_RequestCloseOfTheMainWindow");
    fakes::DisplayOptions options;
    options.keep_root = true;
    options.timeout_seconds = 240;
    // A development server's port that is never answered: the system takes a connection into
    // the queue by itself, so one that anything opened is still there to take at the end.
    const int dev_server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(dev_server, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t address_size = sizeof address;
    ASSERT_EQ(::bind(dev_server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(dev_server, 16), 0);
    ASSERT_EQ(::getsockname(dev_server, reinterpret_cast<sockaddr*>(&address), &address_size), 0);
    const std::string dev_url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    // A refused loopback port: an update check ends at once, nothing leaves the machine.
    options.env = {{"RIVEDOVUZOD_UPDATE_URL", "https://127.0.0.1:9/latest.json"}, {"TDX_LOG_LEVEL", "trace"},
                   {"TDX_DEV_URL", dev_url}};
    const std::string script =
        fakes::viewable_function() + "B=" + bin + "; W=" + fakes::shell_quote(TDX_LAUNCHER_BINARY) + "; D=\"$TDX_SMOKE_DIR\"; LOG=\"$XDG_DATA_HOME/" + project + "/logs/launcher.log\"\n" +
        R"SH(
wait_for() { for i in $(seq 1 600); do grep -qF -- "$1" "$LOG" 2>/dev/null && return 0; sleep 0.1; done; return 1; }
wait_viewable() { for i in $(seq 1 600); do viewable 'RivedOvuzod Launcher' && return 0; sleep 0.1; done; return 1; }

"$B" version > "$D/version.out" 2>&1; echo "version-exit=$?"

"$B" > "$D/first.out" 2>&1 & first=$!
wait_for "State ready in" && echo "state-ready"
wait_viewable && echo "main-viewable"
# The window is shown before its page: the web process may start the load only after the
# window is up (later still on a loaded machine), and a window closed before that never logs it.
wait_for "Page load started in main: tdx://localhost/index.html" && echo "main-page-started"

"$B" "rivedovuzod://auth/bridge?sessionId=secret123" > "$D/second.out" 2>&1; echo "second-exit=$?"
wait_for "Deep link received (1 URL(s))" && echo "link-received"
wait_for "[DeepLink] Received URL: rivedovuzod://auth/bridge" && echo "link-handled"

"$B" > "$D/third.out" 2>&1; echo "third-exit=$?"
wait_for "SingleInstance: Brought existing window to front." && echo "raised"

# The running launcher frozen (it owns the bus name but answers nothing): a start handed over
# by the front program, by the window program's own start on the same folder (whose lock the
# frozen one holds) and by its single-instance plug-in on another folder each says so and
# ends with code 1.
kill -STOP $first
"$B" launch --profile Nowhere > "$D/frozen-front.out" 2>&1 & f1=$!
"$W" launch --profile Nowhere > "$D/frozen-claim.out" 2>&1 & f2=$!
XDG_DATA_HOME="$D/fresh" "$W" launch --profile Nowhere > "$D/frozen-plugin.out" 2>&1 & f3=$!
wait $f1; echo "frozen-front-exit=$?"
wait $f2; echo "frozen-claim-exit=$?"
wait $f3; echo "frozen-plugin-exit=$?"
kill -CONT $first

xdg-mime query default x-scheme-handler/rivedovuzod > "$D/mime.out" 2>&1; echo "mime-exit=$?"

)SH" + close_main +
        R"SH( > "$D/close.out" 2>&1; echo "close-helper-exit=$?"
wait $first; echo "first-exit=$?"

TDX_TEST_TRAY_LIBRARY=libno-such-indicator.so.1 "$B" > "$D/notray.out" 2>&1 & notray=$!
wait_viewable && echo "notray-viewable"
)SH" + close_main +
        R"SH( > "$D/close2.out" 2>&1
wait $notray; echo "notray-exit=$?"

# A database that cannot be opened: the failure dialog, answered "Quit" by the test build.
mkdir -p "$D/broken/)SH" + project + R"SH(/meta/app.db/not-a-file"
XDG_DATA_HOME="$D/broken" TDX_TEST_DIALOG_ANSWERS=1 "$B" > "$D/broken.out" 2>&1; echo "broken-exit=$?"
)SH";
    auto run = fakes::run_in_display(script, options);
    if (!run.server_started) GTEST_SKIP() << "no X server could be started:\n" << run.output;
    const fs::path scratch = run.root / "scratch";
    const std::string out = run.output;
    const std::string log = read(run.root / "data" / project / "logs" / "launcher.log");
    const std::string first = read(scratch / "first.out");
    const std::string second = read(scratch / "second.out");
    const std::string version = read(scratch / "version.out");
    auto diag = [&] { return out + "\n--- first\n" + first + "\n--- second\n" + second + "\n--- log\n" + log; };

    // "version": the line, code 0, no tray.
    EXPECT_TRUE(has(out, "version-exit=0")) << diag();
    EXPECT_TRUE(has(version, "rivedovuzod-launcher 0.3.1\n")) << version;
    EXPECT_FALSE(has(version, "Tray icon")) << version;
    EXPECT_FALSE(has(version, "Initiating state initialization")) << version;

    // The first start, its page from the embedded table.
    EXPECT_TRUE(has(out, "state-ready")) << diag();
    EXPECT_TRUE(has(out, "main-viewable")) << diag();
    EXPECT_TRUE(has(log, "Main window shown successfully.")) << diag();
    EXPECT_TRUE(has(first, "Tray icon created")) << first;
    EXPECT_TRUE(has(out, "main-page-started")) << diag();
    EXPECT_TRUE(has(first, "Page load started in main: tdx://localhost/index.html")) << first;
    for (const auto* text : {&log, &first}) EXPECT_FALSE(has(*text, dev_url)) << *text;
    const int contacted = ::accept4(dev_server, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_LT(contacted, 0) << "a start connected to the development server's port";
    if (contacted >= 0) ::close(contacted);
    ::close(dev_server);

    // The second start with a link: code 0, handed over by the front program alone (the window
    // program never started: no log of its own); the first logs it without the query.
    EXPECT_TRUE(has(out, "second-exit=0")) << diag();
    EXPECT_EQ(second, "") << second;
    EXPECT_FALSE(has(second, "Window main created")) << second;
    EXPECT_FALSE(has(second, "Initiating state initialization")) << second;
    EXPECT_TRUE(has(out, "link-received")) << diag();
    EXPECT_TRUE(has(out, "link-handled")) << diag();
    EXPECT_TRUE(has(first, "SingleInstance plugin: Second instance triggered with args: [")) << first;
    EXPECT_TRUE(has(first, "\"rivedovuzod://auth/bridge (query hidden)\"]")) << first;
    for (const auto* text : {&log, &first, &second, &out}) EXPECT_FALSE(has(*text, "secret123")) << *text;

    // The start without arguments raises the main window.
    EXPECT_TRUE(has(out, "third-exit=0")) << diag();
    EXPECT_TRUE(has(out, "raised")) << diag();
    EXPECT_TRUE(has(first, "[CLI hot] forwarded args carried no subcommand")) << first;

    // A hand-over that the frozen launcher never answers: the reason, exit code 1.
    for (const std::string name : {"frozen-front", "frozen-claim", "frozen-plugin"}) {
        SCOPED_TRACE(name);
        const std::string said = read(scratch / (name + ".out"));
        EXPECT_TRUE(has(out, name + "-exit=1")) << diag() << said;
        EXPECT_TRUE(has(said, "Could not hand the start over to the running launcher: ")) << said;
        EXPECT_FALSE(has(said, "Initiating state initialization")) << said;
    }

    // The scheme handler.
    EXPECT_TRUE(has(out, "mime-exit=0")) << diag();
    EXPECT_EQ(read(scratch / "mime.out"), "rivedovuzod-launcher-handler.desktop\n");
    const std::string entry = read(run.root / "data" / "applications" / "rivedovuzod-launcher-handler.desktop");
    EXPECT_TRUE(has(entry, "\nMimeType=x-scheme-handler/rivedovuzod;\n")) << entry;
    EXPECT_TRUE(has(entry, " %u\n")) << entry;

    // Closing the main window ends the first launcher with code 0.
    EXPECT_TRUE(has(out, "close-helper-exit=0")) << diag() << read(scratch / "close.out");
    EXPECT_TRUE(has(out, "first-exit=0")) << diag();
    EXPECT_TRUE(has(first, "Window close requested via system (taskbar, etc.). Exiting application.")) << first;

    // Without the indicator library: one warning, no tray, the window comes up all the same.
    const std::string notray = read(scratch / "notray.out");
    EXPECT_TRUE(has(out, "notray-viewable")) << diag() << notray;
    EXPECT_TRUE(has(out, "notray-exit=0")) << diag() << notray;
    EXPECT_TRUE(has(notray, "Tray icon not available: no indicator library could be loaded (")) << notray;
    EXPECT_FALSE(has(notray, "Tray icon created")) << notray;

    // The start-up failure dialog with the reset, answered "Quit": exit code 1, no main window.
    const std::string broken = read(scratch / "broken.out");
    EXPECT_TRUE(has(out, "broken-exit=1")) << diag() << broken;
    EXPECT_TRUE(has(broken, "CRITICAL: Failed to initialize state: ")) << broken;
    EXPECT_TRUE(has(broken, "Test build: dialog 'RivedOvuzod Launcher - Startup Failed' [Reset database and restart|Quit] "
                            "answered 1"))
        << broken;
    EXPECT_FALSE(has(broken, "Main window shown successfully.")) << broken;

    std::error_code ec;
    fs::remove_all(run.root, ec);
}

}  // namespace
