// The start-up task against the recording shell with a fake State::init: the success order,
// the update decision, the two failure dialogs with their answers and the missing main window.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "fakes/recording_app_handle.hpp"
#include "main/startup.hpp"
#include "state/db.hpp"
#include "state/state_manager.hpp"
#include "utils/fs_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::RecordingAppHandle;

// Drives the start-up task through fakes and keeps what it did, so tests can compare windows,
// dialogs, log lines, status events and the exit code with what they expect. A test sets the
// fields first, then starts the task, through run() or by itself with env(), and reads app, log,
// checks and statuses() afterwards. The fields are the shared state: env()'s lambdas read them
// while the task runs. Tests that need to look at the moment inside a 200 ms pause skip run() and
// move the clock themselves.
struct Harness {
    std::shared_ptr<RecordingAppHandle> app = std::make_shared<RecordingAppHandle>();
    std::shared_ptr<fs_fixture::LogCapture> log = fs_fixture::LogCapture::install();
    utils::ManualClock clock;
    // Success unless a test puts an error here; the failure tests assign Err(...) before the task
    // starts.
    Result<void> init_result{};
    state::LauncherConfig config;
    bool flatpak = false;
    std::vector<std::string> checks;  // "beta=<0|1> updater=<label|none>"
    // What the check does to the window shell beside its events (show the updater, ...).
    std::function<void(RecordingAppHandle&)> check_does;
    // A plain int is enough: run() joins the task's thread before a test reads it, so the
    // increment made there is visible.
    int jobs_spawned = 0;
    // Succeeds without touching a file by default. Tests that care about the reset put in their
    // own function.
    std::function<Result<state::db::ResetOutcome>()> reset = [] { return state::db::ResetOutcome{}; };
    std::optional<std::string> disk_trouble;
    std::optional<std::string> takeover_notice;

    // The main window exists, hidden, before the task runs, so "create main index.html" is the
    // first recorded call. Tests that compare call lists start at calls.begin() + 1 to leave it
    // out.
    Harness() {
        desktop::WindowConfig main;
        main.label = "main";
        main.visible = false;
        (void)app->create_window(main);
    }
    // The destructor body runs before the members go, so the logger is unset while log still holds
    // the capture.
    ~Harness() { tandel_logging::set_logger(nullptr); }

    // Starts from the real default_env() and replaces only the entries below; one that is not
    // replaced keeps its default. The lambdas hold this, so the Harness must outlive the Env and
    // stay at its address. They read the fields when called, so a field changed after env() still
    // counts.
    app::startup::Env env() {
        auto e = app::startup::default_env();
        e.init_state = [this](const state::AppHandle&) { return init_result; };
        e.launcher_config = [this]() -> Result<state::LauncherConfig> { return config; };
        e.is_flatpak = [this] { return flatpak; };
        e.check_for_updates = [this](const state::AppHandle&, bool beta, std::optional<std::string> updater) {
            // The record is made before check_does acts, so it is there whatever the check does to
            // the windows. With the beta channel on and a window labelled "updater" it reads
            // "beta=1 updater=updater"; with neither it reads "beta=0 updater=none".
            checks.push_back(fmt::format("beta={} updater={}", beta ? 1 : 0, updater.value_or("none")));
            if (check_does) check_does(*app);
        };
        e.spawn_background_jobs = [this] { ++jobs_spawned; };
        e.reset_database = [this] { return reset(); };
        e.disk_trouble = [this] { return disk_trouble; };
        e.takeover_notice = [this] { return takeover_notice; };
        e.clock = &clock;
        return e;
    }
    // Runs the task on its own thread and lets the 200 ms pauses pass on the fake clock.
    void run() {
        // Written on the task's thread and polled on this one, hence atomic.
        std::atomic<bool> finished{false};
        std::thread task([&] {
            app::startup::run_startup_task(app, env());
            finished = true;
        });
        // The clock moves only while the task sleeps on it; otherwise this thread waits 1 ms of
        // real time and looks again. A 200 ms pause ends after one advance and a 500 ms pause
        // would need three. A task blocked on anything but the fake clock would keep this loop
        // turning for ever.
        while (!finished) {
            if (clock.waiting_sleepers() > 0) clock.advance(200ms);
            else std::this_thread::sleep_for(1ms);
        }
        task.join();
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& l : log->lines()) out.push_back(l.message);
        return out;
    }
    // The ordered JSON type keeps the keys as they were sent, so a test can compare dump() with a
    // literal, key order included.
    std::vector<nlohmann::ordered_json> statuses() const {
        std::vector<nlohmann::ordered_json> out;
        for (const auto& e : app->emitted())
            if (e.event == "updater_status") out.push_back(nlohmann::ordered_json::parse(e.json));
        return out;
    }
};

// The index of the first line containing `needle` (lines.size() when none).
std::size_t index_of(const std::vector<std::string>& lines, std::string_view needle) {
    // A substring match that takes the first hit only. With the lines "a", "b", looking for "b"
    // gives 1 and for "c" gives 2, the size, so a caller can test for a missing line by comparing
    // with lines.size().
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(needle) != std::string::npos) return i;
    return lines.size();
}

TEST(StartupTask, SuccessRunsItsStepsInOrderAndShowsTheMainWindow) {
    Harness h;
    h.config.auto_check_updates = true;
    h.config.check_beta_channel = true;
    h.run();

    const std::vector<std::string> order = {"Initiating state initialization...",
                                            "State initialization finished successfully.",
                                            "Initiating application update check (Channel determined by config: Beta=true)...",
                                            "Update check process has finished.",
                                            "Updater process finished. Attempting to show main window...",
                                            "Main window shown successfully."};
    const auto lines = h.messages();
    std::size_t last = 0;
    for (const auto& step : order) {
        // A missing step gives lines.size(), and the ASSERT stops there with the step's text
        // before the order is judged. Each step found must stand no earlier than the one before
        // it.
        const auto at = index_of(lines, step);
        ASSERT_LT(at, lines.size()) << step;
        EXPECT_GE(at, last) << step;
        last = at;
    }
    EXPECT_EQ(h.jobs_spawned, 1);
    // Both halves come from the task: beta=1 is the config's channel, and the label is that of the
    // updater window it has just created.
    EXPECT_EQ(h.checks, std::vector<std::string>{"beta=1 updater=updater"});
    const auto calls = h.app->calls();
    EXPECT_EQ(calls.front(), "create main index.html");
    // The whole remaining list is compared, so an extra window call, or the same calls in another
    // order, fails as well.
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.end()),
              (std::vector<std::string>{"create updater updater.html", "close updater", "show main", "set_focus main"}));
    EXPECT_FALSE(h.app->exit_code());
    // The check sent the window its own "close"; the task adds none.
    EXPECT_TRUE(h.statuses().empty());
}

// The check has ended (sent its "close") while no page listened, as when it fails before the
// updater window's page has loaded: the task itself closes the window still hidden, at once and
// before the main window shows. A window the check showed (an update whose installation failed)
// stays for the player, in front of the main window shown beneath it: kept above that window
// (a dialog of it, never above other programs or the game) and focused in its place, until the
// player closes it. One the page already closed on "close" is not closed twice.
TEST(StartupTask, AHiddenUpdaterIsClosedWhenTheCheckEndsWhateverItsPageHeard) {
    struct Case {
        const char* name;
        std::function<void(RecordingAppHandle&)> check_does;
        bool stays;
        std::vector<std::string> calls;  // after the main window's creation
    };
    const std::vector<Case> cases = {
        {"no page listened", nullptr, false, {"create updater updater.html", "close updater", "show main", "set_focus main"}},
        {"shown for a failed installation", [](RecordingAppHandle& app) { (void)app.show("updater"); }, true,
         {"create updater updater.html", "show updater", "show main", "transient_for updater main", "set_focus updater"}},
        {"its page closed it", [](RecordingAppHandle& app) { (void)app.close("updater"); }, false,
         {"create updater updater.html", "close updater", "show main", "set_focus main"}},
    };
    for (const auto& c : cases) {
        Harness h;
        h.config.auto_check_updates = true;
        bool open_during_check = false;
        // Wraps the row's own action to note whether the updater window was still open when the
        // check began. The lambda refers to locals of this loop turn, which is fine because the
        // task runs on this thread and ends within it.
        h.check_does = [&](RecordingAppHandle& app) {
            open_during_check = app.has_window("updater");
            if (c.check_does) c.check_does(app);
        };
        // No pause on the clock: the task would hang here if it waited for one.
        app::startup::run_startup_task(h.app, h.env());
        // The flag starts false, so this also fails when the check was never called.
        EXPECT_TRUE(open_during_check) << c.name;
        EXPECT_EQ(h.app->has_window("updater"), c.stays) << c.name;
        // The window's state is looked at only in the row that expects the window to remain.
        if (c.stays) {
            EXPECT_TRUE(h.app->window_state("updater")->visible) << c.name;
            EXPECT_FALSE(h.app->window_state("updater")->always_on_top) << c.name << ": above every other program";
            EXPECT_FALSE(h.app->window_state("main")->focused) << c.name;
        }
        const auto calls = h.app->calls();
        EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.end()), c.calls) << c.name;
        EXPECT_TRUE(h.statuses().empty()) << c.name;
        EXPECT_TRUE(h.log->matching("Failed to close updater window").empty()) << c.name;
        EXPECT_EQ(h.log->matching("Main window shown successfully.").size(), 1u) << c.name;
    }
}

// An old profile list the start could not read: once the main window is up, the user reads
// what happened and where the list was kept.
TEST(StartupTask, AnUnreadableOldProfileListIsToldAfterTheMainWindowShows) {
    // First a start without a notice, which must open no dialog at all; the second Harness then
    // differs only in having one.
    Harness h;
    h.run();
    EXPECT_TRUE(h.app->dialogs().empty());

    Harness told;
    told.takeover_notice = "Your old profile list could not be read ...\n\nThe old list was kept as:\n/r/profiles.corrupted.1";
    told.run();
    const auto dialogs = told.app->dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "RivedOvuzod Launcher - Old Profiles Not Read");
    EXPECT_EQ(dialogs[0].kind, desktop::MessageKind::Warning);
    // The notice is shown word for word: the task adds only the title, the kind and the button.
    EXPECT_EQ(dialogs[0].message, *told.takeover_notice);
    EXPECT_EQ(dialogs[0].buttons, std::vector<std::string>{"OK"});
    const auto lines = told.messages();
    EXPECT_LT(index_of(lines, "Main window shown successfully."),
              index_of(lines, "Telling the user that the old profile list could not be read"));
    EXPECT_FALSE(told.app->exit_code());
}

// The clock is moved by hand here instead of by run(), because the test has to look at the windows
// in the middle of the pause.
TEST(StartupTask, FlatpakOrChecksOffCloseTheUpdaterAfter200msWithoutARequest) {
    struct Case {
        bool flatpak;
        bool auto_check;
        bool flatpak_line;
    };
    // The first row has auto-check on, so only the Flatpak flag can stop the check; the second has
    // no Flatpak, so only the setting can.
    for (const Case c : {Case{true, true, true}, Case{false, false, false}}) {
        Harness h;
        h.flatpak = c.flatpak;
        h.config.auto_check_updates = c.auto_check;
        std::thread task([&] { app::startup::run_startup_task(h.app, h.env()); });
        // Waits until the task sleeps on the clock. Reading the statuses or advancing before that
        // would race with the task.
        ASSERT_TRUE(h.clock.wait_for_sleepers(1));
        // "close" is sent, the window is still there until the pause has passed.
        ASSERT_EQ(h.statuses().size(), 1u);
        EXPECT_EQ(h.statuses()[0].dump(),
                  R"({"message":"Auto-update disabled.","status":"close","progress":null,"total":null,"chunk":null})");
        EXPECT_TRUE(h.app->has_window("updater"));
        // 199 ms leaves the pause one short, and the 1 ms below makes it exactly 200, when the
        // window may go.
        h.clock.advance(199ms);
        EXPECT_TRUE(h.app->has_window("updater"));
        h.clock.advance(1ms);
        task.join();
        EXPECT_FALSE(h.app->has_window("updater"));
        EXPECT_TRUE(h.checks.empty());
        EXPECT_EQ(h.log->matching("Running in Flatpak environment - disabling automatic updates (Flatpak handles "
                                  "updates through its own mechanism).")
                      .size(),
                  c.flatpak_line ? 1u : 0u);
        // Logged in both rows: the Flatpak line comes in addition to this one, not in its place.
        EXPECT_EQ(h.log->matching("Auto-check for updates is disabled in settings. Skipping update check.").size(), 1u);
        EXPECT_EQ(h.app->calls().back(), "set_focus main");
        EXPECT_FALSE(h.app->exit_code());
    }
}

// The path is only text for the message; no file is opened there. The same reason is passed twice,
// and the expected dialog shows it once.
AppError database_failure() {
    return AppError::database_unavailable(
        state::db::unavailable_text("/data/meta/app.db", "database is locked", "database is locked"));
}

// The full dialog as one literal, compared for equality: the fixed opening, the error's text, what
// the reset does, and the support line. A change to the wording of any of these must be made here
// too.
const std::string kDatabaseDialog =
    "The RivedOvuzod Launcher could not start.\n"
    "\n"
    "Its database could not be opened:\n/data/meta/app.db\ndatabase is locked\n\nYour profiles are safe. Nothing "
    "has been deleted.\n\nFirst try this:\nClose any other RivedOvuzod Launcher, and pause OneDrive if it syncs this "
    "folder. Then start again.\n"
    "\n"
    "If that does not help:\n"
    "\"Reset database and restart\" first checks the database: one that is not damaged stays as it is, and the "
    "launcher only starts again. A damaged one is kept as app.db.broken.<time>, and your profiles come back from the "
    "newest snapshot of the database (without one, from profiles.json.migrated). A snapshot is taken at most 30 "
    "seconds after each change and when the launcher closes: changes made in the last 30 seconds before the launcher "
    "stopped unexpectedly can be missing.\n"
    "\n"
    "Support: https://discord.gg/rivedovuzod";

TEST(StartupTask, DatabaseFailureShowsTheResetDialogAndHandlesEachAnswer) {
    struct Case {
        // answer is the index of the pressed button, and nullopt means the dialog was closed
        // without one. exit counts only when restarted is false, since a restart is expected to
        // leave exit code 0; that is why the "reset" row has nullopt there.
        const char* name;
        std::optional<std::size_t> answer;
        bool reset_fails;
        std::optional<int> exit;
        bool restarted;
    };
    const Case cases[] = {
        {"reset", 0, false, std::nullopt, true},
        {"quit", 1, false, 1, false},
        {"dismissed", std::nullopt, false, 1, false},
        {"reset fails", 0, true, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        fs_fixture::TempDir tmp;
        // The text "db" is no database, so the reset finds it damaged and moves it aside instead
        // of leaving it where it is.
        fs_fixture::write_file(tmp / "meta" / "app.db", "db");
        fs_fixture::write_file(tmp / "meta" / "app.db-wal", "wal");
        h.init_result = Err(database_failure());
        // Queued before the run, because the dialog opens, and needs its answer, while the task is
        // running.
        h.app->answer_next_dialog(c.answer);
        // A fixed time makes the name of the kept copy predictable: app.db.broken.1700000000.
        const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
        // The real reset works here on the temporary folder, so the file checks below show its
        // true effect. In the "quit" and "dismissed" rows app.db must still be in its place.
        h.reset = [&] {
            // The reset's record cannot be written: a folder stands at its name.
            if (c.reset_fails) fs::create_directories(tmp / "meta" / "app.db.reset" / "x");
            return state::db::reset_database_at(tmp / "meta" / "app.db", nullptr, tmp / "meta" / "backups" / "db", now);
        };
        h.run();

        const auto dialogs = h.app->dialogs();
        ASSERT_GE(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0].title, "RivedOvuzod Launcher - Startup Failed");
        EXPECT_EQ(dialogs[0].kind, desktop::MessageKind::Error);
        EXPECT_EQ(dialogs[0].message, kDatabaseDialog);
        EXPECT_EQ(dialogs[0].buttons, (std::vector<std::string>{"Reset database and restart", "Quit"}));
        EXPECT_EQ(h.app->exit_code(), c.restarted ? std::optional<int>(0) : c.exit);
        EXPECT_EQ(std::ranges::count(h.app->calls(), std::string("restart")), c.restarted ? 1 : 0);
        // A start that failed must not get as far as the background jobs, even when it ends in a
        // restart.
        EXPECT_EQ(h.jobs_spawned, 0);
        EXPECT_EQ(h.log->matching("CRITICAL: Failed to initialize state: ").size(), 1u);
        // The updater window got "close" and was closed before the dialog.
        ASSERT_EQ(h.statuses().size(), 1u);
        EXPECT_EQ(h.statuses()[0]["message"], "Closing due to state init error.");
        EXPECT_FALSE(h.app->has_window("updater"));
        EXPECT_FALSE(std::ranges::count(h.app->calls(), std::string("show main")));

        if (c.restarted) {
            EXPECT_TRUE(fs::exists(tmp / "meta" / "app.db.broken.1700000000"));
            // The suffix stays at the very end, after the time, because SQLite finds a write-ahead
            // log by adding "-wal" to the database's file name. The moved pair still belongs
            // together.
            EXPECT_TRUE(fs::exists(tmp / "meta" / "app.db.broken.1700000000-wal"));
            EXPECT_FALSE(fs::exists(tmp / "meta" / "app.db"));
            EXPECT_EQ(dialogs.size(), 1u);
        } else if (c.reset_fails) {
            ASSERT_EQ(dialogs.size(), 2u);
            EXPECT_EQ(dialogs[1].title, "RivedOvuzod Launcher - Reset Failed");
            // No button list is passed: this dialog only informs, and the start ends with code 1
            // after it.
            EXPECT_TRUE(dialogs[1].buttons.empty());
            EXPECT_TRUE(dialogs[1].message.starts_with("The database could not be reset: what the reset is about to do "
                                                       "could not be noted:\n\n" + (tmp / "meta" / "app.db.reset").string()))
                << dialogs[1].message;
            // 21 is EISDIR on Linux, the error for opening a folder as a file to write, which is
            // what the folder at the record's name causes.
            EXPECT_NE(dialogs[1].message.find("(os error 21)"), std::string::npos) << dialogs[1].message;
            EXPECT_NE(dialogs[1].message.find("Nothing was moved: the database stays where it was."), std::string::npos);
            EXPECT_EQ(h.log->matching("Could not move the database aside: ").size(), 1u);
            // Nothing moved: the set stays whole.
            EXPECT_EQ(fs_fixture::read_file(tmp / "meta" / "app.db"), "db");
            EXPECT_EQ(fs_fixture::read_file(tmp / "meta" / "app.db-wal"), "wal");
        } else {
            EXPECT_EQ(dialogs.size(), 1u);
            EXPECT_TRUE(fs::exists(tmp / "meta" / "app.db"));
        }
    }
}

TEST(StartupTask, OtherFailuresOfferOnlyQuit) {
    // The second error is a database error too, yet it gets no reset button: that offer belongs to
    // the database_unavailable kind.
    for (auto error : {AppError::other("the accounts folder is a file"), AppError::database("migration 6 was recorded by a newer launcher")}) {
        Harness h;
        h.init_result = Err(error);
        // Index 0 means the reset in the other dialog and Quit in this one, so the answer has to
        // be read against the buttons actually shown.
        h.app->answer_next_dialog(0);  // the only button
        // Set only if the task calls the reset, which it must not do here.
        bool quarantined = false;
        h.reset = [&]() -> Result<state::db::ResetOutcome> {
            quarantined = true;
            return state::db::ResetOutcome{};
        };
        h.run();
        const auto dialogs = h.app->dialogs();
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0].buttons, std::vector<std::string>{"Quit"});
        EXPECT_EQ(dialogs[0].message, "The RivedOvuzod Launcher could not start.\n\n" + error.message() +
                                          "\n\nSupport: https://discord.gg/rivedovuzod");
        EXPECT_FALSE(quarantined);
        EXPECT_EQ(h.app->exit_code(), 1);
    }
}

// What the launcher's folder is short of (a full disk) is said after an error that does not say
// it itself; the database's text says it already, so it is not said twice.
TEST(StartupTask, WhatTheFolderIsShortOfIsSaidAfterAnErrorThatDoesNotSayIt) {
    const std::string trouble = "The disk that holds the launcher's folder /data/meta is full: ...";
    // The flag paired with each error tells whether the folder's trouble must appear in the
    // dialog.
    for (const auto& [error, said] : {std::pair{AppError::io_errno(ENOSPC, "/data/accounts.json"), true},
                                      std::pair{database_failure(), false}}) {
        SCOPED_TRACE(error.message());
        Harness h;
        h.init_result = Err(error);
        h.disk_trouble = trouble;
        h.run();
        const auto dialogs = h.app->dialogs();
        ASSERT_EQ(dialogs.size(), 1u);
        // Checks the place as well as the text: the trouble is a paragraph of its own directly
        // after the error, with more text following.
        EXPECT_EQ(dialogs[0].message.find("could not start.\n\n" + error.message() + "\n\n" + trouble + "\n\n") !=
                      std::string::npos,
                  said)
            << dialogs[0].message;
        // For the database error the check above would also pass if the trouble stood somewhere
        // else in the message; this one rules out the whole message.
        EXPECT_EQ(dialogs[0].message.find(trouble) != std::string::npos, said) << dialogs[0].message;
    }
}

TEST(StartupTask, MissingMainWindowEndsWithCode1) {
    Harness h;
    (void)h.app->destroy("main");
    h.config.auto_check_updates = false;
    h.run();
    EXPECT_EQ(h.app->exit_code(), 1);
    const auto lines = h.messages();
    const auto critical = index_of(lines, "CRITICAL: Could not get main window handle!");
    ASSERT_LT(critical, lines.size());
    // Equal to lines.size() means not found: the success line must not appear when there was no
    // window to show.
    EXPECT_EQ(index_of(lines, "Main window shown successfully."), lines.size());
}

// The two calls weigh differently. Without a visible main window the launcher is of no use, so a
// failed show ends it with code 1; a failed focus leaves a usable window and is only logged. Each
// half has its own scope, so the first Harness has unset its logger before the second installs
// one.
TEST(StartupTask, MainWindowThatCannotBeShownEndsWithCode1AndAFocusFailureDoesNot) {
    {
        Harness h;
        h.config.auto_check_updates = false;
        h.app->fail_next("show", "main");
        h.run();
        EXPECT_EQ(h.app->exit_code(), 1);
        EXPECT_EQ(h.log->matching("CRITICAL: Failed to show main window: WebView shell error: show main failed").size(), 1u);
    }
    {
        Harness h;
        h.config.auto_check_updates = false;
        h.app->fail_next("set_focus", "main");
        h.run();
        EXPECT_FALSE(h.app->exit_code());
        EXPECT_EQ(h.log->matching("Failed to focus main window (non-critical): WebView shell error: set_focus main failed").size(), 1u);
    }
}

TEST(StartupTask, WithoutAnUpdaterWindowTheTaskGoesOnAndSkipsIt) {
    Harness h;
    // Takes the label before the task can, which makes the task's own creation fail.
    desktop::WindowConfig taken;
    taken.label = "updater";
    (void)h.app->create_window(taken);  // creating it again fails
    h.config.auto_check_updates = true;
    h.run();
    EXPECT_EQ(h.log->matching("Failed to create updater window: ").size(), 1u);
    // A window labelled "updater" does exist, but the task did not create it, so the check is
    // given no label. The check itself still runs.
    EXPECT_EQ(h.checks, std::vector<std::string>{"beta=0 updater=none"});
    EXPECT_EQ(h.log->matching("Main window shown successfully.").size(), 1u);
}

TEST(StartupTask, StateFetchFailureClosesTheUpdaterAndStillShowsMain) {
    Harness h;
    // Builds the Env by hand because run() makes a fresh one from env(), and the replacement below
    // would be lost.
    auto env = h.env();
    env.launcher_config = []() -> Result<state::LauncherConfig> { return Err(AppError::other("gone")); };
    std::thread task([&] { app::startup::run_startup_task(h.app, env); });
    // The close after this error has the same pause as a skipped check, so the task must be asleep
    // before the clock moves.
    ASSERT_TRUE(h.clock.wait_for_sleepers(1));
    h.clock.advance(200ms);
    task.join();
    EXPECT_EQ(h.log->matching("Failed to get global state for update check: Other error: gone.").size(), 1u);
    ASSERT_EQ(h.statuses().size(), 1u);
    EXPECT_EQ(h.statuses()[0]["message"], "Closing due to state fetch error.");
    EXPECT_FALSE(h.app->has_window("updater"));
    // Failing to read the config costs only the update check; the main window still comes up.
    EXPECT_EQ(h.log->matching("Main window shown successfully.").size(), 1u);
}

}  // namespace
