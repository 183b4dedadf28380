// The command-line actions: the cold start's wait for profiles with injected timing, the hot
// start, and run_action's log and standard-output lines over recording operations.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>

#include "cli/actions.hpp"
#include "fakes/recording_app_handle.hpp"
#include "main/setup_step.hpp"
#include "main/window_handlers.hpp"
#include "state/state_manager.hpp"
#include "state/state_test_support.hpp"
#include "utils/fs_fixture.hpp"

namespace {

using Json = nlohmann::json;

// Stands in for the real operations: each call leaves a line in `calls`, and the result comes from
// the two preset fields. `launch_error` serves both launch and temp; `modpack_result` starts as an
// error, so a test that expects an installed pack must set it.
struct Recorder {
    std::vector<std::string> calls;
    std::vector<std::string> printed;
    std::optional<AppError> launch_error;
    std::expected<base::Uuid, std::string> modpack_result = std::unexpected(std::string("unset"));

    // The returned functions capture `this`, so the Recorder must stay in place and outlive every
    // ActionOps made from it.
    cli::ActionOps ops() {
        cli::ActionOps o;
        o.launch = [this](const cli::LaunchArgs& a) -> Result<void> {
            // Recorded before the preset error is looked at, so a failing launch still counts as a
            // call.
            calls.push_back("launch " + a.profile);
            if (launch_error) return Err(*launch_error);
            return {};
        };
        o.launch_temp = [this](const cli::TempLaunchArgs& a) -> Result<void> {
            calls.push_back("temp " + a.game_version);
            if (launch_error) return Err(*launch_error);
            return {};
        };
        o.install_modpack = [this](const cli::ModpackArgs& a) {
            calls.push_back("modpack " + a.id);
            return modpack_result;
        };
        o.print_line = [this](const std::string& line) { printed.push_back(line); };
        return o;
    }
};

// Keeps the message text alone, in the order logged, so that expected lines can be compared by
// position.
std::vector<std::string> messages(const fs_fixture::LogCapture& log) {
    std::vector<std::string> out;
    for (const auto& l : log.lines()) out.push_back(l.message);
    return out;
}

cli::LaunchArgs launch_of(std::string profile) {
    cli::LaunchArgs a;
    a.profile = std::move(profile);
    return a;
}

// Runs one action per case and compares the log, the printed lines and the number of operations
// called. The label given to run_action appears in the bracketed prefix, and just the modpack
// action prints to standard output, whether it succeeds or fails.
TEST(CliActions, RunActionLinesByVariantAndLabel) {
    const auto id = *base::Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    struct Case {
        const char* name;
        cli::DispatchAction action;
        const char* label;
        std::optional<AppError> launch_error;
        std::expected<base::Uuid, std::string> modpack;
        std::vector<std::string> log;
        std::vector<std::string> printed;
    };
    // The three argument objects fill the action variant; their type decides which operation runs.
    // The other arguments keep their defaults, since the recording operations read one field each.
    cli::ModpackArgs pack;
    pack.id = "fabulously-optimized";
    cli::TempLaunchArgs temp;
    temp.game_version = "1.21.11";
    const std::vector<Case> cases = {
        {"launch dispatched", launch_of("Survival"), "hot", std::nullopt, id, {"[CLI hot] Launch dispatched."}, {}},
        {"launch failed", launch_of("Survival"), "cold", AppError::other("No profile matches 'Survival' (try the UUID)"), id,
         {"[CLI cold] Launch failed: CommandError { message: \"Other error: No profile matches 'Survival' (try the UUID)\""},
         {}},
        {"temp dispatched", temp, "cold", std::nullopt, id, {"[CLI cold] Temp launch dispatched."}, {}},
        {"temp failed", temp, "hot", AppError::other("Invalid loader: 'bogus'"), id,
         {"[CLI hot] Temp launch failed: CommandError { message: \"Other error: Invalid loader: 'bogus'\""}, {}},
        {"modpack installed", pack, "cold", std::nullopt, id,
         {"[CLI cold] Modpack install starting.", "[modpack] done: profile 0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",
          "[CLI cold] Modpack install finished."},
         {"[modpack] profile 0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"}},
        {"modpack failed", pack, "cold", std::nullopt, std::unexpected(std::string("no matching version for 'x'")),
         {"[CLI cold] Modpack install starting.", "[modpack] no matching version for 'x'",
          "[CLI cold] Modpack install finished."},
         {"[modpack] FAILED: no matching version for 'x'"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto log = fs_fixture::LogCapture::install();
        Recorder rec;
        rec.launch_error = c.launch_error;
        rec.modpack_result = c.modpack;
        cli::run_action(c.action, c.label, rec.ops());
        const auto lines = messages(*log);
        // Fatal on purpose: the loop below indexes `c.log` by the position in `lines`, so unequal
        // sizes would read past its end.
        ASSERT_EQ(lines.size(), c.log.size());
        // A prefix test, because the expected failure lines stop after the quoted message: "[CLI
        // cold] Launch failed: CommandError { message: \"...\"" leaves whatever follows in the
        // line unchecked.
        for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(lines[i].starts_with(c.log[i])) << lines[i];
        EXPECT_EQ(rec.printed, c.printed);
        EXPECT_EQ(rec.calls.size(), 1u);
        // Takes the capture out as the logger at the end of each round; the next case installs its
        // own and counts its own lines.
        tandel_logging::set_logger(nullptr);
    }
}

// A State over an empty temporary root, for the default operations.
struct EmptyLauncher {
    // Being a member, the folder is destroyed after the destructor's body has run, so the State
    // built on it is reset first.
    state_test::TempDir root;
    EmptyLauncher() {
        state::testing::reset_state();
        state::InitOptions o;
        o.root = root.path();
        // Makes one start-up step end in an error. The result of init is dropped, and what the
        // tests rely on is checked below: a State is published all the same.
        o.before_step = [](std::string_view step) -> Result<void> {
            if (step == "SkinReconcile") return Err(AppError::other("not in this test"));
            return {};
        };
        (void)state::State::init(nullptr, o);
        // A non-fatal check, because the fatal ASSERT macros return from the function and cannot
        // be used in a constructor.
        EXPECT_NE(state::State::try_get(), nullptr);
    }
    ~EmptyLauncher() { state::testing::reset_state(); }
};

// Runs the real operations with just the printing replaced. Each action is given input that fails
// early: a profile that the empty launcher does not have, an unknown loader, and a modpack without
// an id.
TEST(CliActions, DefaultOperationsGiveTheirErrorInTheFailureLine) {
    EmptyLauncher launcher;
    auto log = fs_fixture::LogCapture::install();
    std::vector<std::string> printed;
    auto ops = cli::default_action_ops();
    ops.print_line = [&](const std::string& line) { printed.push_back(line); };
    cli::TempLaunchArgs temp;
    temp.game_version = "1.21.11";
    temp.loader = "bogus";
    cli::run_action(launch_of("x"), "cold", ops);
    cli::run_action(temp, "hot", ops);
    cli::run_action(cli::ModpackArgs{}, "cold", ops);
    // The prefix and the reason are searched for separately, each expected once, so the text
    // between them may change without breaking the test.
    EXPECT_EQ(log->matching("[CLI cold] Launch failed: ").size(), 1u);
    EXPECT_EQ(log->matching("No profile matches 'x' (try the UUID)").size(), 1u);
    EXPECT_EQ(log->matching("[CLI hot] Temp launch failed: ").size(), 1u);
    EXPECT_EQ(log->matching("Invalid loader: 'bogus'").size(), 1u);
    // An empty id is refused before any request.
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_TRUE(printed[0].starts_with("[modpack] FAILED: version lookup for '' failed: ")) << printed[0];
    EXPECT_EQ(log->matching("[CLI cold] Modpack install finished.").size(), 1u);
    tandel_logging::set_logger(nullptr);
}

// Counts the questions and pauses of the cold wait without real time passing. The pause follows a
// failed try: success on try 42 means 41 pauses, success on try 1 means none, and 600 failures
// mean 600 pauses, the last one included.
TEST(CliActions, ColdWaitWithInjectedTiming) {
    struct Case {
        const char* name;
        int profiles_from_try;  // the try (1-based) from which profiles exist; 0 = never
        int expected_tries;
        int expected_sleeps;
    };
    const std::vector<Case> cases = {
        {"an empty profile list runs after 600 tries", 0, 600, 600},
        {"a stored profile runs at once", 1, 1, 0},
        {"a profile appearing on the 42nd try", 42, 42, 41},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto log = fs_fixture::LogCapture::install();
        Recorder rec;
        int tries = 0, sleeps = 0;
        cli::ColdWait wait;
        // The increment stands first so that every question is counted. The second condition is
        // needed for 0: `tries >= 0` holds from the first try, and without it "never" would mean
        // "at once". With 42, the first 41 answers are false.
        wait.has_profiles = [&] { return ++tries >= c.profiles_from_try && c.profiles_from_try > 0; };
        wait.sleep = [&](std::chrono::milliseconds d) {
            // With 600 tries, pauses of 100 ms add up to a wait of 60 seconds in real use.
            EXPECT_EQ(d, std::chrono::milliseconds(100));
            ++sleeps;
        };
        wait.ops = rec.ops();
        cli::run_after_state_init(launch_of("p"), wait);
        EXPECT_EQ(tries, c.expected_tries);
        EXPECT_EQ(sleeps, c.expected_sleeps);
        // Expected in all three cases: running out of tries does not cancel the launch, it goes
        // ahead without a profile.
        EXPECT_EQ(rec.calls, (std::vector<std::string>{"launch p"}));
        EXPECT_EQ(log->matching("[CLI cold] Launch dispatched.").size(), 1u);
        tandel_logging::set_logger(nullptr);
    }
}

// Both spawning entry points are called from the test's thread, and the promises carry the profile
// name back from wherever the operation runs. The null app handle is enough here because the
// injected operations do not use one.
TEST(CliActions, SpawnedColdAndHotActionsRunOnTheRuntime) {
    auto log = fs_fixture::LogCapture::install();
    std::promise<std::string> cold_done, hot_done;
    // Fills in the launch operation alone, which is all these two actions need. It holds a
    // reference to the promise, so the promise must outlive the spawned action, and a second
    // launch through the same operations would throw, as a promise takes one value.
    auto ops_for = [](std::promise<std::string>& done) {
        cli::ActionOps ops;
        ops.launch = [&done](const cli::LaunchArgs& a) -> Result<void> {
            done.set_value(a.profile);
            return {};
        };
        return ops;
    };
    cli::ColdWait wait;
    wait.has_profiles = [] { return true; };
    wait.sleep = [](std::chrono::milliseconds) { ADD_FAILURE() << "no pause expected"; };
    wait.ops = ops_for(cold_done);
    cli::spawn_dispatch_after_state_init(nullptr, launch_of("cold-profile"), wait);
    cli::HotWait hot_wait;
    hot_wait.state_ready = [](std::chrono::milliseconds) { return true; };
    hot_wait.ops = ops_for(hot_done);
    cli::dispatch_hot_start(nullptr, launch_of("hot-profile"), hot_wait);
    auto cold = cold_done.get_future();
    auto hot = hot_done.get_future();
    // A bounded wait before `get()`, which would otherwise block the whole test run if an action
    // were never started.
    ASSERT_EQ(cold.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_EQ(hot.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(cold.get(), "cold-profile");
    EXPECT_EQ(hot.get(), "hot-profile");
    // The promise is fulfilled inside the operation, but the "dispatched" line depends on its
    // result and so is logged after it returns. The loop gives both lines up to 200 pauses of 5
    // ms, about one second, before they are counted.
    for (int i = 0; i < 200 && log->matching("dispatched.").size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(log->matching("[CLI cold] Launch dispatched.").size(), 1u);
    EXPECT_EQ(log->matching("[CLI hot] Launch dispatched.").size(), 1u);
    tandel_logging::set_logger(nullptr);
}

// A handed-over action waits for the running launcher's State, at most its limit, saying so in
// the log only when it must wait; after the limit it fails with the reason and runs nothing.
TEST(CliActions, AHandedOverActionWaitsForTheStateBounded) {
    struct Case {
        const char* name;
        bool at_once;     // the start has ended without waiting
        bool after_wait;  // it ended within the limit
        bool runs;
        std::vector<std::string> lines;  // the "[CLI hot]" lines, in order
    };
    const std::string waits = "[CLI hot] The launcher is still starting; the launch waits for it (at most 60 s).";
    const std::vector<Case> cases = {
        {"ready", true, true, true, {"[CLI hot] Launch dispatched."}},
        {"ready after a wait", false, true, true, {waits, "[CLI hot] Launch dispatched."}},
        {"still starting after the limit", false, false, false,
         {waits, "[CLI hot] Launch failed: the launcher did not finish starting within 60 s."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto log = fs_fixture::LogCapture::install();
        Recorder rec;
        std::vector<std::chrono::milliseconds> asked;
        cli::HotWait wait;
        // Answers by the limit asked for: 0 is the first look that must not wait, anything else is
        // the bounded wait. Each limit is kept so that the order and length of the questions can
        // be checked too.
        wait.state_ready = [&](std::chrono::milliseconds limit) {
            asked.push_back(limit);
            return limit.count() == 0 ? c.at_once : c.after_wait;
        };
        wait.ops = rec.ops();
        cli::run_handed_over(launch_of("p"), wait);
        EXPECT_EQ(rec.calls, c.runs ? std::vector<std::string>{"launch p"} : std::vector<std::string>{});
        std::vector<std::string> lines;
        for (const auto& l : log->matching("[CLI hot]")) lines.push_back(l.message);
        EXPECT_EQ(lines, c.lines);
        // A State that is ready at once is asked for once, with 0. Otherwise a second question
        // with 60 seconds follows, stored as 60000 ms, and there is no third, even when that one
        // fails.
        std::vector<std::chrono::milliseconds> expected_asks{std::chrono::milliseconds(0)};
        if (!c.at_once) expected_asks.push_back(std::chrono::seconds(60));
        EXPECT_EQ(asked, expected_asks);
        tandel_logging::set_logger(nullptr);
    }
}

// A step hook that fails the skin step and lets the others pass; the tests using it drop the
// result of init and work with the published State.
Result<void> skip_reconcile(std::string_view step) {
    if (step == "SkinReconcile") return Err(AppError::other("not in this test"));
    return {};
}

// Checks the values the default wait is built with (600 tries of 100 ms, so 60 seconds) and that
// its question reaches the State's profile manager.
TEST(CliActions, DefaultWaitAsksTheProfileManager) {
    state_test::TempDir root;
    state::testing::reset_state();
    state::InitOptions o;
    o.root = root.path();
    o.before_step = skip_reconcile;
    (void)state::State::init(nullptr, o);
    auto s = state::State::try_get();
    ASSERT_NE(s, nullptr);
    const auto wait = cli::default_cold_wait();
    EXPECT_EQ(wait.tries, 600);
    EXPECT_EQ(wait.pause, std::chrono::milliseconds(100));
    EXPECT_FALSE(wait.has_profiles());
    state::profile_state::Profile p;
    p.name = "One";
    p.path = "one";
    p.game_version = "1.21.11";
    // The same `wait` object is asked before and after this call, which shows that the answer is
    // looked up anew each time. A profile that is registered as transient counts as well.
    s->profile_manager->register_transient_profile(p);
    EXPECT_TRUE(wait.has_profiles());
    state::testing::reset_state();
}

// Waits (real time, bounded) until a line containing `needle` was logged.
bool logged_soon(const fs_fixture::LogCapture& log, const std::string& needle) {
    // At 5 ms a pause, 2000 rounds give up after some ten seconds. The look comes before the
    // pause, so a line already logged is found without delay.
    for (int i = 0; i < 2000; ++i) {
        if (!log.matching(needle).empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// What the terminal's standard error received through `err`.
std::string read_all(std::FILE* f) {
    // The file was just written through the same stream; C requires a repositioning between
    // writing and reading, and the text starts at the beginning.
    std::rewind(f);
    std::string out;
    char buf[4096];
    // Appends by count, since the buffer is not terminated. A text of 5000 bytes comes as 4096 and
    // 904, and the following read of 0 ends the loop.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    return out;
}

// A "launch" handed to a launcher still starting (its State published, its database not yet
// open), as a shortcut clicked twice does: it waits, and once the State is ready the launch
// finds the stored profile (the real operation; no account, so it stops at the sign-in),
// where it used to fail at once with "database is not available".
TEST(CliActions, ALaunchHandedToALauncherStillStartingRunsOnceItsStateIsReady) {
    // Gives the folder and a first, complete State, through which the profile is stored. The
    // second State below opens the same folder and has to find that profile there.
    EmptyLauncher launcher;
    auto record = jr::from_text<state::profile_state::Profile>(
        Json{{"id", base::Uuid::new_v4().to_string()}, {"name", "Survival"}, {"path", "Survival"},
             {"game_version", "1.21.4"}, {"loader", "vanilla"}}
            .dump());
    ASSERT_TRUE(record) << record.error().message();
    ASSERT_TRUE(state::State::get()->profile_manager->create_profile(*record));
    // The launcher starts again on its folder, this time slowly.
    state::testing::reset_state();
    EXPECT_FALSE(cli::default_hot_wait().state_ready(std::chrono::milliseconds(100)));  // no State at all
    auto log = fs_fixture::LogCapture::install();
    std::promise<void> release;
    // Shared, because the hook that captures it is stored in a copyable function object and copied
    // along with the options; a plain future can only be moved.
    auto released = release.get_future().share();
    state::InitOptions o;
    o.root = launcher.root.path();
    o.before_step = [released](std::string_view step) -> Result<void> {
        // The database opens only once the handed-over action is waiting (bounded).
        if (step == "Database") released.wait_for(std::chrono::seconds(60));
        return skip_reconcile(step);
    };
    // Init blocks in the database step until released, so it needs a thread of its own. The
    // options are captured by copy, and the thread is joined before the test can return.
    std::thread start([o] { (void)state::State::init(nullptr, o); });
    for (int i = 0; i < 2000 && !state::State::try_get(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Kept as a flag and asserted after the join: a fatal check here would leave the function with
    // the thread still joinable, and destroying such a thread ends the whole process.
    const bool published = state::State::try_get() != nullptr;
    if (published) cli::dispatch_hot_start(nullptr, launch_of("Survival"));
    // Waiting for this line before the release proves the order: the action met a State that was
    // not ready. Releasing earlier could let the start finish first, and the wait would go
    // untested.
    const bool waited = published && logged_soon(*log, "[CLI hot] The launcher is still starting; the launch waits for it");
    release.set_value();
    start.join();
    ASSERT_TRUE(published);
    EXPECT_TRUE(waited);
    // The capital L matters: the waiting line begins "[CLI hot] The launcher" and does not match,
    // so this finds the outcome, dispatched or failed.
    EXPECT_TRUE(logged_soon(*log, "[CLI hot] Launch "));
    EXPECT_EQ(log->matching("[CLI launch] profile='Survival'").size(), 1u);
    EXPECT_TRUE(log->matching("database is not available").empty());
    EXPECT_TRUE(log->matching("No profile matches").empty());
    tandel_logging::set_logger(nullptr);
    state::testing::reset_state();
}

// Reads whole command lines and checks three results together: the action, the log line and the
// text on standard error. Bad arguments of a known subcommand reach both outputs, an unknown
// subcommand reaches the log alone, and a link, a stray option or no argument leaves neither.
TEST(CliActions, ColdStartCommandLine) {
    struct Case {
        const char* name;
        std::vector<std::string> args;  // after the program path
        std::optional<std::string> action;  // the action's variant, when one comes back
        std::string line;                   // the one "[CLI cold]" line (empty: none)
        std::string err;                    // standard error (empty: nothing)
    };
    // The tail shared by the launch errors. The log line carries the subcommand and the message,
    // while standard error puts "error: " before the message and this hint after it.
    const std::string more_launch = "\n\nFor more information, try 'rivedovuzod-launcher launch --help'.\n";
    const std::vector<Case> cases = {
        {"a launch", {"launch", "-p", "Survival"}, "launch", "", ""},
        {"a temp launch", {"temp", "-m", "1.21.11", "-l", "fabric"}, "temp", "", ""},
        {"a reader error", {"launch", "-p", "x", "-w", "World", "-s", "host"}, std::nullopt,
         "[CLI cold] launch: --world and --server are mutually exclusive",
         "error: --world and --server are mutually exclusive" + more_launch},
        {"the temp reader", {"temp", "-m", "1.21.11", "-l", "fabric", "-w", "W", "-s", "S"}, std::nullopt,
         "[CLI cold] temp: --world and --server are mutually exclusive",
         "error: --world and --server are mutually exclusive\n\nFor more information, try 'rivedovuzod-launcher temp "
         "--help'.\n"},
        {"launch without its profile", {"launch"}, std::nullopt,
         "[CLI cold] launch: the following required arguments were not provided:\n  --profile <profile>",
         "error: the following required arguments were not provided:\n  --profile <profile>" + more_launch},
        {"modpack without its id", {"modpack", "--no-launch"}, std::nullopt,
         "[CLI cold] modpack: the following required arguments were not provided:\n  --id <id>",
         "error: the following required arguments were not provided:\n  --id <id>\n\nFor more information, try "
         "'rivedovuzod-launcher modpack --help'.\n"},
        {"an unknown subcommand", {"frobnicate", "-x"}, std::nullopt,
         "[CLI cold] unknown subcommand 'frobnicate', falling through to GUI", ""},
        {"a lone link is passed over quietly", {"rivedovuzod://auth/bridge?sessionId=secret123"}, std::nullopt, "", ""},
        {"a stray option is passed over quietly", {"--verbose"}, std::nullopt, "", ""},
        {"no arguments", {}, std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto log = fs_fixture::LogCapture::install();
        // A temporary file takes the place of standard error, so the exact bytes can be read back;
        // it is removed when closed.
        std::FILE* err = std::tmpfile();
        ASSERT_NE(err, nullptr);
        std::vector<std::string> args{"rivedovuzod-launcher"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto action = cli::read_cold_start(args, err);
        EXPECT_EQ(action.has_value(), c.action.has_value());
        // The case names the expected alternative as text, and this turns it into a type check on
        // the variant; the argument values inside are not compared.
        if (action && *c.action == "launch") { EXPECT_TRUE(std::holds_alternative<cli::LaunchArgs>(*action)); }
        if (action && *c.action == "temp") { EXPECT_TRUE(std::holds_alternative<cli::TempLaunchArgs>(*action)); }
        const auto lines = log->matching("[CLI cold]");
        // Fatal, because `lines[0]` is read next when a line is expected. The count also catches a
        // message logged twice.
        ASSERT_EQ(lines.size(), c.line.empty() ? 0u : 1u);
        if (!c.line.empty()) { EXPECT_EQ(lines[0].message, c.line); }
        EXPECT_EQ(read_all(err), c.err);
        std::fclose(err);
        tandel_logging::set_logger(nullptr);
    }
}

// Runs the setup step twice with both spawning functions replaced, first without and then with a
// cold action. `startups` adds up over both runs, so 2 means that the action comes in addition to
// the window start-up and not in its place.
TEST(CliActions, TheSetupStepHandsTheColdActionToItsTask) {
    auto app = std::make_shared<fakes::RecordingAppHandle>();
    int startups = 0;
    std::vector<std::string> spawned;
    app::SetupEnv env;
    env.spawn_startup_task = [&](const state::AppHandle&) { ++startups; };
    env.spawn_cold_action = [&](const state::AppHandle&, cli::DispatchAction action) {
        // `std::get` throws when the action is not a launch, so a changed variant fails the test
        // as well as a wrong profile.
        spawned.push_back(std::get<cli::LaunchArgs>(action).profile);
    };
    ASSERT_TRUE(app::setup_step(*app, env));
    EXPECT_TRUE(spawned.empty());
    env.cold_action = launch_of("Survival");
    auto second = std::make_shared<fakes::RecordingAppHandle>();
    ASSERT_TRUE(app::setup_step(*second, env));
    EXPECT_EQ(spawned, std::vector<std::string>{"Survival"});
    EXPECT_EQ(startups, 2);  // the window start-up runs as usual
}

TEST(CliActions, HotStartRunsAtOnceWithoutRaisingTheWindow) {
    EmptyLauncher launcher;
    auto log = fs_fixture::LogCapture::install();
    auto app = std::make_shared<fakes::RecordingAppHandle>();
    desktop::WindowConfig main;
    main.label = "main";
    (void)app->create_window(main);
    // Counted after the window was made, so that any later difference comes from the second start.
    const auto before = app->calls().size();
    app::on_second_start(app, {"/usr/bin/rivedovuzod-launcher", "launch", "--profile=Survival"}, "/home/user");
    EXPECT_EQ(log->matching("[CLI hot] subcommand 'launch'").size(), 1u);
    // The action runs on its own, so its failure line has to be waited for. Once it is there the
    // launch is over, and the unchanged call count below covers the whole of it. The launcher
    // holds no profile, which is why the failure is certain.
    ASSERT_TRUE(logged_soon(*log, "[CLI hot] Launch failed: "));
    EXPECT_EQ(log->matching("No profile matches 'Survival' (try the UUID)").size(), 1u);
    EXPECT_EQ(app->calls().size(), before);  // nothing raised
    // Invalid arguments: the reader's text, then the window is raised.
    app::on_second_start(app, {"/usr/bin/rivedovuzod-launcher", "launch", "-p", "x", "-w", "a", "-s", "b"}, "/");
    EXPECT_EQ(log->matching("[CLI hot] launch: --world and --server are mutually exclusive").size(), 1u);
    EXPECT_EQ(log->matching("SingleInstance: Brought existing window to front.").size(), 1u);
    tandel_logging::set_logger(nullptr);
}

}  // namespace
