// Settings that shape a launch, end to end: quick play, the pre-launch hook, hiding the main
// window while a game runs, and switching Discord presence off and on.
#include <gtest/gtest.h>

#include <algorithm>

#include "commands/profile_launch_command.hpp"
#include "e2e_world.hpp"

namespace e2e {
namespace {

namespace pl = commands::profile_command;
using namespace std::chrono_literals;

// Tests here edit the launcher configuration that the whole process shares. TearDown resets only
// these three settings, so a test that changes another one must extend the list or restore it
// itself.
struct LaunchSettings : ::testing::Test {
    World& w = world();
    void TearDown() override {
        edit_config([](state::LauncherConfig& c) {
            c.hooks = {};
            c.hide_on_process_start = false;
            c.enable_discord_presence = true;
        });
    }
    // Launches through the command with extra arguments and gives the started game.
    std::optional<Game> launch(const base::Uuid& id, nlohmann::json extra = nlohmann::json::object()) {
        // Must be read before the command runs. A fast launch could otherwise have its outcome
        // counted as an old one, and the wait would run to its limit. On a profile's second launch
        // this is 1, so the first launch's success is not taken for the new one.
        const std::size_t before = outcome_count(id);
        extra["id"] = id.to_string();
        auto answer = pl::launch_profile(extra);
        if (!answer) {
            // The ASSERT macros return void and cannot be used in a method that returns a value,
            // so failures are recorded this way and the caller gets nullopt.
            ADD_FAILURE() << answer.error().message();
            return std::nullopt;
        }
        auto outcome = wait_outcome(id, before);
        if (!outcome || outcome->type != "launch_successful") {
            ADD_FAILURE() << (outcome ? outcome->message : "no outcome");
            return std::nullopt;
        }
        return wait_game(id);
    }
};

// Gives the value following the first `name` as a list of one. The list is empty when the option
// is absent or is the last argument, so callers can compare both cases without a crash.
std::vector<std::string> after(const std::vector<std::string>& args, const std::string& name) {
    auto it = std::find(args.begin(), args.end(), name);
    if (it == args.end() || it + 1 == args.end()) return {};
    return {*(it + 1)};
}

TEST_F(LaunchSettings, QuickPlayFromTheProfileOrFromTheCommand) {
    auto p = make_profile("Quick Play");
    p.settings.quick_play_path = "play.example.org";
    // The launch is asked for by id, so the changed path has to be stored first; editing `p` alone
    // would have no effect.
    ASSERT_TRUE(w.st->profile_manager->update_profile(p.id, p));

    // The profile's path with a dot is a server.
    auto server = launch(p.id);
    ASSERT_TRUE(server);
    ASSERT_TRUE(wait_exit(*server));
    EXPECT_EQ(after(server->args(), "--quickPlayMultiplayer"), std::vector<std::string>{"play.example.org"});
    EXPECT_TRUE(after(server->args(), "--quickPlaySingleplayer").empty());
    // The first run's record must be gone before the same profile starts again, or the helper
    // could return the finished game instead of the new one.
    ASSERT_TRUE(wait_until([&] { return w.st->process_manager->get_process_metadata_by_profile(p.id).empty(); }));

    // A world given to the command wins; the profile's server is not used.
    auto world_game = launch(p.id, {{"quickPlaySingleplayer", "My World"}});
    ASSERT_TRUE(world_game);
    ASSERT_TRUE(wait_exit(*world_game));
    EXPECT_EQ(after(world_game->args(), "--quickPlaySingleplayer"), std::vector<std::string>{"My World"});
    EXPECT_TRUE(after(world_game->args(), "--quickPlayMultiplayer").empty());
}

TEST_F(LaunchSettings, ThePreLaunchHookRunsInTheInstanceAndItsFailureStopsTheLaunch) {
    const auto p = make_profile("Pre Launch");
    const fs::path out = w.dir / ("pre-launch-" + p.id.to_string());
    const fs::path hook = w.dir / "pre-launch.sh";
    // The script writes its working folder to the file named by its first argument and exits with
    // the second, so one script serves both the passing and the failing run.
    write_script(hook, "#!/bin/sh\npwd > \"$1\"\nexit \"$2\"\n");

    edit_config([&](state::LauncherConfig& c) { c.hooks.pre_launch = hook.string() + " " + out.string() + " 0"; });
    auto game = launch(p.id);
    ASSERT_TRUE(game);
    ASSERT_TRUE(wait_exit(*game));
    EXPECT_EQ(state_test::read_file(out), instance_dir(p.id).string() + "\n");
    ASSERT_TRUE(wait_until([&] { return w.st->process_manager->get_process_metadata_by_profile(p.id).empty(); }));

    // Only the last argument changes, from 0 to 3, and that number must reappear in the error
    // message.
    edit_config([&](state::LauncherConfig& c) { c.hooks.pre_launch = hook.string() + " " + out.string() + " 3"; });
    auto outcome = launch_and_wait(p.id);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->type, "error");
    EXPECT_EQ(outcome->message, "Other error: Pre-launch hook failed with exit code: 3");
    EXPECT_EQ(outcome->error, outcome->message);
    EXPECT_TRUE(events_for(p.id.to_string(), "error").size() == 1u);
    EXPECT_TRUE(w.st->process_manager->get_process_metadata_by_profile(p.id).empty());
    EXPECT_FALSE(launching(p.id));
}

TEST_F(LaunchSettings, TheMainWindowHidesWhileTheGameRunsAndComesBackAfter) {
    edit_config([](state::LauncherConfig& c) { c.hide_on_process_start = true; });
    const auto p = make_profile("Hide", "wait");
    // `since` captures this by reference, so assigning it again later moves the start of the
    // window of calls being looked at.
    auto calls_from = w.app->calls().size();
    auto game = launch(p.id);
    ASSERT_TRUE(game);
    // The "wait" mode keeps the game alive until it is released, so the hide call is checked while
    // the game is surely still running.
    ASSERT_TRUE(game->wait_output("WAITING")) << game->output();
    auto since = [&] {
        const auto all = w.app->calls();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(calls_from), all.end());
    };
    const auto started = since();
    EXPECT_NE(std::find(started.begin(), started.end(), "hide main"), started.end()) << ::testing::PrintToString(started);

    // Moved forward before the release, so that calls made while the game was starting are not
    // counted as the window's return.
    calls_from = w.app->calls().size();
    game->release();
    ASSERT_TRUE(wait_exit(*game));
    std::vector<std::string> back;
    // Rebuilt on each poll from the calls since the release. Other calls are ignored, but the
    // three must arrive in the order show, unminimize, focus.
    ASSERT_TRUE(wait_until([&] {
        back.clear();
        for (const auto& c : since())
            if (c == "show main" || c == "unminimize main" || c == "set_focus main") back.push_back(c);
        return back.size() == 3;
    })) << ::testing::PrintToString(since());
    EXPECT_EQ(back, (std::vector<std::string>{"show main", "unminimize main", "set_focus main"}));
}

TEST_F(LaunchSettings, PresenceSwitchedOffLeavesDiscordAloneAndBackOnShowsTheLauncher) {
    edit_config([](state::LauncherConfig& c) { c.enable_discord_presence = false; });
    // Baselines are taken after presence is switched off, because Discord is shared and earlier
    // tests may have left activities and handshakes there.
    const std::size_t activities = w.discord->activities().size();
    const std::size_t handshakes = w.discord->handshakes().size();
    const auto p = make_profile("No Presence");
    auto game = launch(p.id);
    ASSERT_TRUE(game);
    ASSERT_TRUE(wait_exit(*game));
    EXPECT_EQ(game->props().count("zarvoclient.launcher.discord"), 0u) << game->output();
    ASSERT_TRUE(wait_until([&] { return w.st->process_manager->get_process_metadata_by_profile(p.id).empty(); }));
    EXPECT_EQ(w.discord->activities().size(), activities);

    edit_config([](state::LauncherConfig& c) { c.enable_discord_presence = true; });
    // No game is started here: the changed setting alone must bring a new handshake. Its activity
    // may arrive later, hence the separate wait before the last one is read.
    ASSERT_TRUE(wait_until([&] { return w.discord->handshakes().size() > handshakes; }));
    ASSERT_TRUE(w.discord->wait_for_activities(activities + 1));
    EXPECT_EQ(w.discord->activities().back().value("state", ""), "Im Launcher");
}

}  // namespace
}  // namespace e2e
