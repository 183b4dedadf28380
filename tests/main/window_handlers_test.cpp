// The shell callbacks with the recording shell and its fake tray: tray menu and icon,
// bring_to_front, the close request, the focus task, new deep links and a second start.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "desktop/windows.hpp"
#include "fakes/recording_app_handle.hpp"
#include "main/setup_step.hpp"
#include "main/window_handlers.hpp"
#include "state/state_manager.hpp"
#include "commands/deep_link_utils.hpp"
#include "utils/fs_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::RecordingAppHandle;
using desktop::TrayEvent;

// One test's surroundings: the recording app handle, the captured log and the setup hook. Tests
// that need several starts open one Shell per block or loop round, so the destructor of one has
// run before the next installs its log.
struct Shell {
    std::shared_ptr<RecordingAppHandle> app = std::make_shared<RecordingAppHandle>();
    std::shared_ptr<fs_fixture::LogCapture> log = fs_fixture::LogCapture::install();
    int startups = 0;

    // With with_main false the handlers meet a shell that has no main window; with visible false
    // the window exists but is hidden, so a left click on the tray takes the raising branch. Setup
    // is not run here, because some tests call the functions under test directly.
    explicit Shell(bool with_main = true, bool visible = true) {
        app->set_deep_link_schemes({"rivedovuzod"});
        if (with_main) {
            desktop::WindowConfig main;
            main.label = "main";
            main.visible = visible;
            (void)app->create_window(main);
        }
    }
    // The logger is global to the process. This body runs before the members are destroyed, so the
    // capture is detached while log still exists.
    ~Shell() { tandel_logging::set_logger(nullptr); }

    Result<void> setup() {
        app::SetupEnv env;
        // The startup task is replaced by a counter, so setup_step runs without starting it. The
        // lambda holds this, so a Shell must stay at its address once setup has run.
        env.spawn_startup_task = [this](const state::AppHandle&) { ++startups; };
        return app::setup_step(*app, env);
    }
    // The calls made after the window was created.
    std::vector<std::string> calls_since(std::size_t from) const {
        // Works on a copy of the call list. The start is clamped to its length: with 5 recorded
        // calls, from = 3 gives the last two, and from = 9 gives an empty list instead of an
        // invalid range.
        auto all = app->calls();
        return {all.begin() + static_cast<long>(std::min(from, all.size())), all.end()};
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& l : log->lines()) out.push_back(l.message);
        return out;
    }
    // Polls for a line that another thread may still have to write: up to 500 tries with 5 ms
    // between them, so a missing line costs about 2.5 seconds before the result is false.
    bool wait_for_line(std::string_view needle) const {
        for (int i = 0; i < 500; ++i) {
            if (!log->matching(needle).empty()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
};

// The order in which the tray and a second start raise the window. It lacks the always_on_top pair
// that bring_to_front adds, so the two sequences can't be swapped for each other in expectations.
const std::vector<std::string> kRaise = {"show main", "unminimize main", "set_focus main"};

TEST(TrayHandlers, LeftClickTogglesAndOtherPointerEventsDoNothing) {
    Shell s;
    ASSERT_TRUE(s.setup());
    const auto tray = s.app->tray();
    ASSERT_TRUE(tray);
    ASSERT_EQ(tray->menu.size(), 2u);
    EXPECT_EQ(tray->menu[0].id, "show");
    EXPECT_EQ(tray->menu[0].text, "RivedOvuzod Launcher öffnen");
    EXPECT_EQ(tray->menu[1].id, "quit");
    EXPECT_EQ(tray->menu[1].text, "Beenden");
    EXPECT_EQ(tray->tooltip, "RivedOvuzod Launcher");
    EXPECT_FALSE(tray->menu_on_left_click);

    const TrayEvent left_up{TrayEvent::Kind::Click, TrayEvent::Button::Left, TrayEvent::ButtonState::Up};
    struct Step {
        const char* name;
        TrayEvent event;
        // Runs before the call list is measured, so the calls it makes itself, such as the
        // minimize, are not part of the comparison.
        std::function<void()> before;
        std::vector<std::string> calls;
    };
    // The steps share one window, so their order matters. The first click hides it, which is why
    // the second raises it. The minimized window is still visible by its flag, yet must be raised.
    // By the double click the window is showing, where a single left click would have hidden it.
    const std::vector<Step> steps = {
        {"left click on a visible window hides it", left_up, {}, {"hide main"}},
        {"the next left click raises it", left_up, {}, kRaise},
        {"a minimized window is brought back, not hidden", left_up, [&] { (void)s.app->minimize("main"); }, kRaise},
        {"right click", {TrayEvent::Kind::Click, TrayEvent::Button::Right, TrayEvent::ButtonState::Up}, {}, {}},
        {"middle click", {TrayEvent::Kind::Click, TrayEvent::Button::Middle, TrayEvent::ButtonState::Up}, {}, {}},
        {"the press half of a click", {TrayEvent::Kind::Click, TrayEvent::Button::Left, TrayEvent::ButtonState::Down}, {}, {}},
        {"pointer enters", {TrayEvent::Kind::Enter}, {}, {}},
        {"pointer moves", {TrayEvent::Kind::Move}, {}, {}},
        {"pointer leaves", {TrayEvent::Kind::Leave}, {}, {}},
        {"double click raises without hiding", {TrayEvent::Kind::DoubleClick}, {}, kRaise},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // An empty std::function tests false, so steps without preparation skip the call; calling
        // one would throw.
        if (step.before) step.before();
        const auto from = s.app->calls().size();
        s.app->tray_icon(step.event);
        EXPECT_EQ(s.calls_since(from), step.calls);
    }
    // Failures in the tray handlers are logged with a prefix that starts with "Tray", so no match
    // means that no step failed silently behind a correct call list.
    EXPECT_TRUE(s.log->matching("Tray").empty());
}

TEST(TrayHandlers, FailedStepsAreLoggedAndTheNextStillRuns) {
    Shell s(true, false);
    ASSERT_TRUE(s.setup());
    // Arms one failure for the named operation and window. The failing call is still recorded, so
    // the list below equals the full raise sequence even though two of its three steps fail.
    s.app->fail_next("show", "main");
    s.app->fail_next("set_focus", "main");
    auto from = s.app->calls().size();
    s.app->tray_icon({TrayEvent::Kind::Click, TrayEvent::Button::Left, TrayEvent::ButtonState::Up});
    EXPECT_EQ(s.calls_since(from), kRaise);
    EXPECT_EQ(s.log->matching("Tray click: Failed to show window: WebView shell error: show main failed").size(), 1u);
    EXPECT_EQ(s.log->matching("Tray click: Failed to focus window: WebView shell error: set_focus main failed").size(), 1u);

    s.app->fail_next("unminimize", "main");
    from = s.app->calls().size();
    // The menu entry runs the same three calls as the click, but its failures carry the prefix
    // "Tray menu" in place of "Tray click", which tells the two apart in the log.
    s.app->tray_menu("show");
    EXPECT_EQ(s.calls_since(from), kRaise);
    EXPECT_EQ(s.log->matching("Tray menu: Failed to unminimize window: WebView shell error: unminimize main failed").size(), 1u);

    // The menu entry above did show the window, since only its unminimize failed. This click
    // therefore takes the hiding branch, and a failed hide does not fall back to raising.
    s.app->fail_next("hide", "main");
    from = s.app->calls().size();
    s.app->tray_icon({TrayEvent::Kind::Click, TrayEvent::Button::Left, TrayEvent::ButtonState::Up});
    EXPECT_EQ(s.calls_since(from), std::vector<std::string>{"hide main"});
    EXPECT_EQ(s.log->matching("Tray click: Failed to hide window: WebView shell error: hide main failed").size(), 1u);
}

TEST(TrayHandlers, MenuShowQuitAndMissingWindow) {
    {
        Shell s(true, false);
        ASSERT_TRUE(s.setup());
        auto from = s.app->calls().size();
        s.app->tray_menu("show");
        EXPECT_EQ(s.calls_since(from), kRaise);
        from = s.app->calls().size();
        // An unknown menu id is ignored: it neither touches the window nor ends the program.
        s.app->tray_menu("something-else");
        EXPECT_TRUE(s.calls_since(from).empty());
        s.app->tray_menu("quit");
        // The exit code is empty until an exit is requested, so comparing it with 0 proves both
        // that the exit happened and that it was a normal one.
        EXPECT_EQ(s.app->exit_code(), 0);
    }
    {
        // Without a main window setup still succeeds and the tray still works. Each of the three
        // ways in reports the missing window once under its own prefix, and none of them ends the
        // program's handling of the next event.
        Shell s(false);
        ASSERT_TRUE(s.setup());
        s.app->tray_menu("show");
        s.app->tray_icon({TrayEvent::Kind::Click, TrayEvent::Button::Left, TrayEvent::ButtonState::Up});
        s.app->tray_icon({TrayEvent::Kind::DoubleClick});
        EXPECT_EQ(s.log->matching("Tray menu: Main window not found - application in inconsistent state").size(), 1u);
        EXPECT_EQ(s.log->matching("Tray click: Main window not found - application in inconsistent state").size(), 1u);
        EXPECT_EQ(s.log->matching("Tray double-click: Main window not found - application in inconsistent state").size(), 1u);
        // The three counts above guarantee that this loop has lines to check.
        for (const auto& l : s.log->matching("Main window not found")) EXPECT_EQ(l.level, tandel_logging::Level::Error);
    }
}

TEST(WindowHandlers, BringToFrontStopsAtTheFirstFailureAndLeavesAlwaysOnTop) {
    Shell s(true, false);
    auto from = s.app->calls().size();
    ASSERT_TRUE(desktop::windows::bring_to_front(*s.app, "main"));
    // Always-on-top is switched on and off again between unminimize and set_focus, so after a full
    // run the flag is off, whatever it was before.
    EXPECT_EQ(s.calls_since(from), (std::vector<std::string>{"show main", "unminimize main", "always_on_top_on main",
                                                             "always_on_top_off main", "set_focus main"}));
    EXPECT_FALSE(s.app->window_state("main")->always_on_top);

    (void)s.app->set_always_on_top("main", true);
    // The flag was set to true just before this. Because the failing show returns at once, the
    // on/off pair is never reached and the flag stays true; a sequence that went on after the
    // error would have left it false.
    s.app->fail_next("show", "main");
    from = s.app->calls().size();
    auto r = desktop::windows::bring_to_front(*s.app, "main");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "WebView shell error: show main failed");
    EXPECT_EQ(s.calls_since(from), std::vector<std::string>{"show main"});
    EXPECT_TRUE(s.app->window_state("main")->always_on_top);

    // The last step's failure is returned as well, unlike in the tray handlers, which log a
    // failure and go on.
    s.app->fail_next("set_focus", "main");
    EXPECT_FALSE(desktop::windows::bring_to_front(*s.app, "main"));
}

TEST(WindowHandlers, ClosingTheMainWindowEndsWithCode0) {
    Shell s;
    ASSERT_TRUE(s.setup());
    (void)s.app->close("main");
    // No clip editor is open here, so the close request leads straight to the exit, without a
    // question or a wait.
    EXPECT_EQ(s.app->exit_code(), 0);
    EXPECT_EQ(s.log->matching("Window close requested via system (taskbar, etc.). Exiting application.").size(), 1u);
}

// The clip editor's page as the shell would drive it: on its close request it either closes its
// window (no handler keeps it) or keeps it and answers "clip_editor_stayed".
struct Editor {
    // A reference, so the Shell must outlive the Editor; the tests declare the Shell first. The
    // event handler below holds this, so the Editor must not be moved either.
    Shell& s;
    int asked = 0;
    bool stays = false;
    explicit Editor(Shell& shell, bool stay) : s(shell), stays(stay) {
        desktop::WindowConfig editor;
        editor.label = "clip_editor";
        (void)s.app->create_window(editor);
        (void)s.app->on_window_event("clip_editor", [this](desktop::WindowEvent& e) {
            // Other window events, such as those of the window's end, must not count as a question
            // put to the page.
            if (e.kind != desktop::WindowEvent::Kind::CloseRequested) return;
            ++asked;
            if (!stays) return;
            // Keeps the window open. The answer that follows is sent while the close request is
            // still being handled, so whoever asked must be listening for it before asking.
            e.prevent_close = true;
            (void)s.app->emit_all("clip_editor_stayed", "null");
        });
    }
};

TEST(WindowHandlers, ClosingTheMainWindowClosesAnOpenClipEditorFirst) {
    {
        Shell s;
        ASSERT_TRUE(s.setup());
        // This editor does not object, so its window closes as soon as it is asked. That end, not
        // the close request of the main window, is what triggers the exit.
        Editor editor(s, false);
        (void)s.app->close("main");
        EXPECT_EQ(editor.asked, 1);
        EXPECT_FALSE(s.app->has_window("clip_editor"));
        EXPECT_EQ(s.app->exit_code(), 0);
        EXPECT_EQ(s.log->matching("Closing the editor first.").size(), 1u);
        EXPECT_EQ(s.log->matching("The clip editor is closed. Exiting application.").size(), 1u);
    }
    {
        // The user keeps editing: nothing ends, and the editor closed later by the user alone
        // does not end the program either; a later close of the main window exits at once.
        Shell s;
        ASSERT_TRUE(s.setup());
        Editor editor(s, true);
        (void)s.app->close("main");
        EXPECT_EQ(editor.asked, 1);
        // The answer "stayed" must also cancel the wait for the editor's end. If it did not, the
        // destroy below would end the program although the user had chosen to go on.
        EXPECT_FALSE(s.app->exit_code());
        EXPECT_TRUE(s.app->has_window("main"));
        EXPECT_EQ(s.log->matching("The clip editor stays open. Not exiting.").size(), 1u);
        (void)s.app->destroy("clip_editor");
        EXPECT_FALSE(s.app->exit_code());
        (void)s.app->emit_all("clip_editor_stayed", "null");  // nobody is waiting: nothing happens
        (void)s.app->close("main");
        EXPECT_EQ(s.app->exit_code(), 0);
        // One match for two closes of the main window: the first found an editor and took the
        // asking path, so only the second logs the direct exit.
        EXPECT_EQ(s.log->matching("Window close requested via system (taskbar, etc.). Exiting application.").size(), 1u);
    }
    {
        // The editor's question is open (its page answers nothing yet): a second close of the main
        // window asks again but waits once; the editor's end then exits.
        Shell s;
        ASSERT_TRUE(s.setup());
        Editor editor(s, false);
        (void)s.app->on_window_event("clip_editor", [](desktop::WindowEvent& e) {
            // Runs beside the Editor's own handler, which still counts the request but does not
            // keep the window. One handler that sets prevent_close is enough to hold it open, so
            // the question stays unanswered.
            if (e.kind == desktop::WindowEvent::Kind::CloseRequested) e.prevent_close = true;
        });
        (void)s.app->close("main");
        (void)s.app->close("main");
        EXPECT_EQ(editor.asked, 2);
        EXPECT_FALSE(s.app->exit_code());
        (void)s.app->destroy("clip_editor");  // the page's own clip_editor_close
        EXPECT_EQ(s.app->exit_code(), 0);
        // Two questions were asked but only one exit is logged: the second close must not add a
        // second wait.
        EXPECT_EQ(s.log->matching("The clip editor is closed. Exiting application.").size(), 1u);
    }
    {
        // The editor cannot be asked: the program exits anyway.
        Shell s;
        ASSERT_TRUE(s.setup());
        Editor editor(s, true);
        // The close fails before any event reaches the page, so asked stays 0 below. Waiting for
        // an answer would then never finish, which is why the main window goes on to the exit.
        s.app->fail_next("close", "clip_editor");
        (void)s.app->close("main");
        EXPECT_EQ(editor.asked, 0);
        EXPECT_EQ(s.app->exit_code(), 0);
        EXPECT_EQ(s.log->matching("Could not close the clip editor before exiting: WebView shell error: close clip_editor failed")
                      .size(),
                  1u);
    }
}

TEST(WindowHandlers, FocusWaitsForTheStateAndTouchesPresenceOnlyWhenOn) {
    // The State is shared by the whole process. One left by an earlier test would let focus_task
    // run at once instead of waiting.
    state::testing::reset_state();
    Shell s;
    fs_fixture::TempDir tmp;
    utils::ManualClock clock;
    std::thread focus([&] { app::focus_task(clock); });
    // Time moves only through advance, so the thread must be asleep on the clock first. An advance
    // made before its sleep began would be lost, and the join below would hang.
    ASSERT_TRUE(clock.wait_for_sleepers(1));  // waiting in State::get
    state::InitOptions options;
    options.root = tmp.path();
    auto state = state::State::init(std::shared_ptr<desktop::AppHandle>(s.app), options);
    ASSERT_TRUE(state) << state.error().message();
    (void)(*state)->discord_manager->set_enabled(false);
    s.log->lines();
    // The thread is woken only now, with the State ready and presence switched off, so its run
    // takes the disabled path.
    clock.advance(100ms);
    focus.join();
    auto focus_lines = [&] {
        std::vector<std::string> out;
        // Starting the State logs lines of its own, so only those that begin like the focus
        // messages are kept.
        for (const auto& l : s.log->lines())
            if (l.message.starts_with("Main window focus") || l.message.starts_with("Handling focus") ||
                l.message.starts_with("Focus handling") || l.message.starts_with("Error during DiscordManager"))
                out.push_back(l.message);
        return out;
    };
    EXPECT_EQ(focus_lines(), (std::vector<std::string>{"Main window focus event received. Triggering DiscordManager handler.",
                                                       "Handling focus event within DiscordManager."}));
    (void)(*state)->discord_manager->set_enabled(true);
    // The State exists now, so this call needs no waiting and can run on the test's own thread
    // without an advance of the clock.
    app::focus_task(clock);
    // The lines of the first run are still in the log: two from then and three from this run, the
    // last of them the presence being applied again.
    EXPECT_EQ(focus_lines().size(), 5u);
    EXPECT_EQ(focus_lines().back(), "Focus handling: Re-applying current state: Idle");
    // Done before tmp goes out of scope, so the State does not outlive the folder it was opened
    // on, and later tests start without one.
    state::testing::reset_state();
}

TEST(WindowHandlers, DeepLinkPayloadsThatAreNotArraysOfStringsAreDropped) {
    Shell s;
    ASSERT_TRUE(s.setup());
    // An object, a bare string, a wrong element type, a mixed list, broken JSON and empty text.
    // The mixed list is dropped as a whole: its one good link is not handled either.
    for (const char* payload : {"{}", "\"rivedovuzod://auth\"", "[1]", "[\"rivedovuzod://a\", 2]", "not json", ""})
        s.app->simulate_deep_link_payload(payload);
    EXPECT_TRUE(s.log->matching("Deep link received").empty());

    // The sign-in link has no session id, so it fails before it would wait for the State.
    s.app->simulate_deep_link_payload(R"(["rivedovuzod://auth/bridge?session=secret123", "rivedovuzod://other/x"])");
    EXPECT_EQ(s.log->matching("Deep link received (2 URL(s))").size(), 1u);
    // The links are worked on apart from the call that delivers them, so their lines have to be
    // waited for, while the count above is already there on return.
    ASSERT_TRUE(s.wait_for_line("[DeepLink] Received URL: rivedovuzod://other/x"));
    EXPECT_EQ(s.log->matching("[DeepLink] Received URL: rivedovuzod://auth/bridge").size(), 1u);
    EXPECT_TRUE(s.log->matching("secret123").empty());
}

TEST(SecondStart, RoutesLinksCommandLinesAndTheMainWindow) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool with_main;
        // Compared as the complete rest of the log, so an unexpected extra line fails the case
        // just as a missing one does.
        std::vector<std::string> lines;  // in order, besides the argument line
        bool raised;
        const char* arg_line;
    };
    const std::string bin = "/opt/launcher/rivedovuzod-launcher";
    const std::vector<Case> cases = {
        {"a lone sign-in link", {bin, "rivedovuzod://auth/bridge?sessionId=secret123"}, true,
         {"SingleInstance: Brought existing window to front."}, true,
         R"J(["/opt/launcher/rivedovuzod-launcher", "rivedovuzod://auth/bridge (query hidden)"])J"},
        {"a link and a further argument", {bin, "RivedOvuzod://auth/bridge?sessionId=secret123", "--x"}, true,
         {"SingleInstance: Brought existing window to front."}, true,
         R"J(["/opt/launcher/rivedovuzod-launcher", "rivedovuzod://auth/bridge (query hidden)", "--x"])J"},
        {"no arguments", {bin}, true,
         {"[CLI hot] forwarded args carried no subcommand", "SingleInstance: Brought existing window to front."}, true,
         R"J(["/opt/launcher/rivedovuzod-launcher"])J"},
        {"no arguments while starting up", {bin}, false,
         {"[CLI hot] forwarded args carried no subcommand",
          "SingleInstance: Main window not yet available, still starting up. Ignoring."},
         false, R"J(["/opt/launcher/rivedovuzod-launcher"])J"},
        {"version", {bin, "version"}, true,
         {"[CLI hot] subcommand 'version'", "SingleInstance: Brought existing window to front."}, true,
         R"J(["/opt/launcher/rivedovuzod-launcher", "version"])J"},
        {"unparsable", {bin, "--bogus"}, true,
         {"[CLI hot] could not parse forwarded args: unexpected argument '--bogus' found",
          "SingleInstance: Brought existing window to front."},
         true, R"J(["/opt/launcher/rivedovuzod-launcher", "--bogus"])J"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shell s(c.with_main, false);
        const auto from = s.app->calls().size();
        app::on_second_start(s.app, c.args, "/home/user");
        const auto lines = s.messages();
        // Guards lines[0] and the begin() + 1 below, both of which need at least one line.
        ASSERT_GE(lines.size(), 1u);
        EXPECT_EQ(lines[0], std::string("SingleInstance plugin: Second instance triggered with args: ") + c.arg_line);
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), c.lines);
        // While the first start has no main window yet, nothing is raised and no call at all
        // reaches the shell.
        EXPECT_EQ(s.calls_since(from), c.raised ? kRaise : std::vector<std::string>{});
        EXPECT_TRUE(s.log->matching("secret123").empty());
    }
}

TEST(SecondStart, WindowFailuresAreLoggedWithTheirPrefix) {
    Shell s(true, false);
    // All three steps fail in one run, so the three messages below show that none of the failures
    // stops the next step.
    s.app->fail_next("show", "main");
    s.app->fail_next("unminimize", "main");
    s.app->fail_next("set_focus", "main");
    app::on_second_start(s.app, {"x"}, "/");
    EXPECT_EQ(s.log->matching("SingleInstance: Failed to show main window: WebView shell error: show main failed").size(), 1u);
    EXPECT_EQ(s.log->matching("SingleInstance: Failed to unminimize main window: WebView shell error: unminimize main failed").size(), 1u);
    EXPECT_EQ(s.log->matching("SingleInstance: Failed to focus main window: WebView shell error: set_focus main failed").size(), 1u);
    EXPECT_EQ(s.log->matching("SingleInstance: Brought existing window to front.").size(), 1u);
}

}  // namespace
