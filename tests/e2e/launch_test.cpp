// Install and launch end to end: the fixture's Java game installed from the fake server,
// started, watched, stopped and cleaned up after by the real program parts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "commands/process_command.hpp"
#include "commands/profile_command.hpp"
#include "commands/profile_launch_command.hpp"
#include "e2e_world.hpp"
#include "minecraft/downloads/logging_config_download.hpp"
#include "minecraft/downloads/tandel_natives_download.hpp"
#include "state/curated_packs/tandel_packs_state.hpp"
#include "tandel_logging/log.hpp"
#include "utils/log_archive.hpp"

namespace e2e {
namespace {

namespace pc = commands::process_command;
namespace pl = commands::profile_command;
using namespace std::chrono_literals;

// Parsing runs with exceptions off, so malformed text gives a discarded value instead of a throw.
// A discarded value equals no array, which lets the polls below simply try again when they meet a
// file that is not yet whole.
nlohmann::json read_json(const fs::path& p) { return nlohmann::json::parse(state_test::read_file(p), nullptr, false); }

// A request for a file of the game (anything but the version manifest and version JSONs).
bool is_game_file(const std::string& path) {
    return !(path == "/mc/game/version_manifest.json" || path.starts_with("/v1/packages/"));
}

struct Launch : ::testing::Test {
    World& w = world();
    // The world is held by reference, so a hook set in its config would outlive the test that set
    // it. GoogleTest runs TearDown after a failed ASSERT too, so the next test starts without
    // hooks either way.
    void TearDown() override {
        edit_config([](state::LauncherConfig& c) { c.hooks = {}; });
    }
};

// One launch is followed from the command's answer to the clean-up after exit. The game is kept
// waiting in the middle, so its arguments, properties, process record and Discord activity can be
// checked while it is alive.
TEST_F(Launch, ColdLaunchRunsTheGameAndCleansUpAfterIt) {
    // A profile as the UI makes it, then the settings a player would change.
    auto created = commands::profile_command::create_profile(
        {{"params", {{"name", "E2E Cold"}, {"game_version", kVersion}, {"loader", "vanilla"}}}});
    ASSERT_TRUE(created) << created.error().message();
    const auto id = *base::Uuid::parse(created->get<std::string>());
    auto profile = *w.st->profile_manager->get_profile(id);
    // These edits touch a local copy; they count only once update_profile stores them, which has
    // to happen before the launch.
    profile.settings.memory = {256, 512};
    profile.settings.resolution = state::profile_state::WindowSize{854, 480};
    // The wait mode keeps the game running until release() is called further down; its output is
    // expected to show "MODE wait".
    profile.settings.extra_game_args = {"--tdxMode", "wait"};
    ASSERT_TRUE(w.st->profile_manager->update_profile(id, profile));
    const std::int64_t playtime_before = stored_playtime(id);

    // The profile id in the name keeps this run's result apart from one written for another
    // profile.
    const fs::path hook_out = w.dir / ("post-exit-" + id.to_string());
    const fs::path hook = w.dir / "post-exit.sh";
    // Written aside and renamed, so the file the test waits for is never seen half written.
    write_script(hook, "#!/bin/sh\npwd > \"$1.part\" && mv \"$1.part\" \"$1\"\n");
    // The hook is one command line: the script's path, a space, then the file that the script
    // receives as $1.
    edit_config([&](state::LauncherConfig& c) { c.hooks.post_exit = hook.string() + " " + hook_out.string(); });
    // Counted before the launch, so the search for the game's activity can start here and skip
    // whatever was sent earlier.
    const std::size_t activities_before = w.discord->activities().size();

    // The command answers at once; the launch runs on and reports through events.
    auto answer = pl::launch_profile({{"id", id.to_string()}});
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_TRUE(answer->is_null());
    EXPECT_TRUE(launching(id));
    auto outcome = wait_outcome(id, 0);
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->type, "launch_successful") << outcome->message;
    EXPECT_EQ(outcome->message, "Profile " + id.to_string() + " launched successfully.");
    EXPECT_EQ(outcome->progress, 1.0);
    EXPECT_FALSE(outcome->error);
    EXPECT_FALSE(launching(id));

    // The steps in their order, the launch step last, then the outcome.
    std::vector<std::string> order;
    // Runs of the same event type collapse into one entry, so a step that reports progress many
    // times appears once per run.
    for (const auto& e : events_for(id.to_string()))
        if (order.empty() || order.back() != e.type) order.push_back(e.type);
    const std::vector<std::string> steps = {"installing_java",    "downloading_libraries", "extracting_natives",
                                            "downloading_assets", "downloading_client",    "launching_minecraft",
                                            "launch_successful"};
    // This is a subsequence match: the index moves only when the next expected step turns up, and
    // other types in between are passed over. Seeing installing_java, something else, then
    // downloading_libraries takes it through 1, 1, 2. A missing or misplaced step leaves it short
    // of 7.
    std::size_t at = 0;
    for (const auto& t : order)
        if (at < steps.size() && t == steps[at]) ++at;
    EXPECT_EQ(at, steps.size()) << ::testing::PrintToString(order);
    EXPECT_EQ(order.back(), "launch_successful");

    // The running child.
    auto game = wait_game(id);
    ASSERT_TRUE(game);
    // Waiting for this line first means the game has got as far as its pause before its printed
    // arguments and properties are read.
    ASSERT_TRUE(game->wait_output("WAITING")) << game->output();
    const auto args = game->args();
    auto arg_after = [&](const std::string& name) -> std::string {
        // Stopping one short of the end keeps args[i + 1] in range, so a name that stands last
        // without a value gives "<absent>", as does an empty list.
        for (std::size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == name) return args[i + 1];
        return "<absent>";
    };
    EXPECT_EQ(arg_after("--accessToken"), w.account.access_token);
    EXPECT_EQ(arg_after("--username"), "E2ePlayer");
    EXPECT_EQ(arg_after("--uuid"), w.account.id.to_string());
    EXPECT_EQ(arg_after("--width"), "854");
    EXPECT_EQ(arg_after("--height"), "480");
    // The lookup above returns the first match only, so a repeated option has to be counted
    // separately.
    EXPECT_EQ(std::count(args.begin(), args.end(), "--width"), 1);
    EXPECT_EQ(std::count(args.begin(), args.end(), "--demo"), 0);
    // A "${" left in any argument would be a placeholder that was not filled in.
    for (const auto& a : args) EXPECT_EQ(a.find("${"), std::string::npos) << a;

    const auto props = game->props();
    const fs::path natives = w.meta() / "natives" / kVersion;
    EXPECT_EQ(props.at("java.library.path"), natives.string());
    EXPECT_EQ(game->line_value("NATIVE"), "42");
    EXPECT_EQ(game->line_value("LIBRARY"), "library-ok");
    const std::string cp = props.at("java.class.path");
    const std::string client = (w.meta() / "versions" / kVersion / (std::string(kVersion) + ".jar")).string();
    // The leading colon requires at least one entry before the client jar, and ends_with requires
    // that jar to be the last one.
    EXPECT_TRUE(cp.ends_with(":" + client)) << cp;
    EXPECT_NE(cp.find("lib-1.0.jar"), std::string::npos) << cp;
    EXPECT_EQ(cp.find("java-objc-bridge"), std::string::npos) << cp;
    EXPECT_EQ(props.at("tandel.profile.name"), "E2E Cold");
    EXPECT_EQ(props.at("zarvoclient.launcher.discord"), "true");
    const std::string log4j = props.at("log4j.configurationFile");
    EXPECT_NE(state_test::read_file(log4j).find("PatternLayout"), std::string::npos) << log4j;
    EXPECT_EQ(state_test::read_file(log4j).find("XMLLayout"), std::string::npos) << log4j;
    // No wrapper is set here, so the recorded pid must be that of Java itself. Its group id equals
    // its pid, which makes it the leader of its own process group; the stop test below shows the
    // same with a wrapper as leader.
    EXPECT_EQ(game->line_value("PID"), std::to_string(game->record.pid));
    EXPECT_EQ(game->line_value("PGID"), game->line_value("PID"));

    // The process table and the commands see it.
    auto listed = pc::get_processes({});
    ASSERT_TRUE(listed) << listed.error().message();
    bool running = false;
    // The flag stays false if the pid is not listed at all, so one check covers presence, state
    // and owning profile.
    for (const auto& p : nlohmann::json::parse(commands::answer_text(*listed)))
        if (p["pid"] == game->record.pid) running = p["state"] == "Running" && p["profile_id"] == id.to_string();
    EXPECT_TRUE(running) << commands::answer_text(*listed);
    auto cursor = pc::get_process_log_cursor({{"sessionId", *game->record.log_session_id}, {"cursor", 0}});
    ASSERT_TRUE(cursor) << cursor.error().message();
    const std::string shown = nlohmann::json::parse(commands::answer_text(*cursor))["output"];
    EXPECT_NE(shown.find("MODE wait"), std::string::npos) << shown;
    // The two token checks belong together: the second shows that the raw output does hold the
    // token, without which its absence from the command's answer would prove nothing.
    EXPECT_EQ(shown.find(w.account.access_token), std::string::npos) << shown;
    EXPECT_NE(game->output().find(w.account.access_token), std::string::npos);

    // Discord shows the game (found among what arrived since the launch).
    EXPECT_FALSE(w.discord->handshakes().empty());
    std::size_t in_game = 0;
    EXPECT_TRUE(wait_until([&] {
        const auto acts = w.discord->activities();
        for (std::size_t i = activities_before; i < acts.size(); ++i)
            if (acts[i].value("details", "") == "Im Spiel" &&
                acts[i].value("state", "") == std::string("Minecraft ") + kVersion) {
                // The position is kept because the return to the launcher must be found after it;
                // an earlier launcher activity would not count.
                in_game = i;
                return true;
            }
        return false;
    })) << nlohmann::json(w.discord->activities()).dump();

    // Play time counts whole seconds: the game runs more than one.
    std::this_thread::sleep_for(1100ms);
    // The game has now run for at least 1.1 seconds, which still gives 1 when cut to whole
    // seconds. Releasing it sooner could leave the play time unchanged.
    game->release();
    auto exited = wait_exit(*game);
    ASSERT_TRUE(exited) << game->output();
    EXPECT_EQ((*exited)["success"], true);
    EXPECT_EQ((*exited)["exit_code"], 0);
    EXPECT_EQ(events_for(game->record.id.to_string(), "minecraft_process_exited").size(), 1u);
    const auto& meta = (*exited)["process_metadata"];
    EXPECT_EQ(meta["pid"], game->record.pid);
    EXPECT_EQ(meta["account_uuid"], w.account.id.to_string());
    EXPECT_EQ(meta["account_name"], "E2ePlayer");
    EXPECT_EQ(meta["minecraft_version"], kVersion);
    EXPECT_EQ(meta["profile_name"], "E2E Cold");
    EXPECT_EQ(meta["post_exit_hook"], hook.string() + " " + hook_out.string());

    // Polled rather than read once, since the record may leave the file a little after the exit
    // event arrives.
    EXPECT_TRUE(wait_until([&] { return read_json(w.root() / "processes.json") == nlohmann::json::array(); }));
    EXPECT_GE(stored_playtime(id), playtime_before + 1);
    EXPECT_EQ(static_cast<std::int64_t>(w.st->profile_manager->get_profile(id)->playtime_seconds), stored_playtime(id));
    const auto session = read_json(game->session_dir / "session.json");
    EXPECT_TRUE(session.contains("end_time")) << session.dump();
    EXPECT_EQ(session["exit_code"], 0);
    EXPECT_EQ(session["success"], true);
    ASSERT_TRUE(wait_until([&] { return fs::exists(hook_out); }));
    // The script writes the output of pwd, so this shows that the hook runs in the profile's
    // instance directory; the newline comes from pwd.
    EXPECT_EQ(state_test::read_file(hook_out), instance_dir(id).string() + "\n");

    // Discord is back in the launcher, and so is the presence file for game clients.
    EXPECT_TRUE(wait_until([&] {
        const auto acts = w.discord->activities();
        for (std::size_t i = in_game + 1; i < acts.size(); ++i)
            if (acts[i].value("state", "") == "Im Launcher" && !acts[i].contains("details")) return true;
        return false;
    })) << nlohmann::json(w.discord->activities()).dump();
    const auto presence = read_json(w.meta() / "discord" / "launcher.json");
    EXPECT_EQ(presence["details"], nullptr);
    EXPECT_EQ(presence["source"], "launcher");
    EXPECT_EQ(presence["state"], "Im Launcher");
    // The JSON library stores a parsed non-negative integer as unsigned, so a negative, fractional
    // or quoted timestamp fails here.
    EXPECT_TRUE(presence["timestamp"].is_number_unsigned());
}

TEST_F(Launch, WarmSecondLaunchFetchesNoGameFile) {
    const auto p = make_profile("Warm");
    auto first = launch_and_wait(p.id);
    ASSERT_TRUE(first && first->type == "launch_successful") << (first ? first->message : "");
    auto game = wait_game(p.id);
    ASSERT_TRUE(game);
    ASSERT_TRUE(wait_exit(*game));
    // The first process must be gone from the table before the second launch, because wait_game
    // looks the game up by profile and both launches share one.
    ASSERT_TRUE(wait_until([&] { return w.st->process_manager->get_process_metadata_by_profile(p.id).empty(); }));

    // The media bundle the first launch started is in place before the second.
    ASSERT_TRUE(minecraft::downloads::tandel_natives_download::TandelNativesDownloadService::background().wait_idle(
        std::chrono::seconds(60)));
    EXPECT_TRUE(minecraft::downloads::tandel_natives_download::TandelNativesDownloadService::is_installed(
        minecraft::downloads::tandel_natives_download::TandelNativesDownloadService::install_dir(
            minecraft::downloads::tandel_natives_download::FFMPEG_BUNDLE(),
            minecraft::downloads::tandel_natives_download::kPlatform)));
    // Cleared only after the background download is idle; a late request from the first launch
    // would otherwise be counted against the second.
    w.server->clear_requests();
    auto second = launch_and_wait(p.id);
    ASSERT_TRUE(second && second->type == "launch_successful") << (second ? second->message : "");
    // A quick launch still leaves no mark behind.
    EXPECT_FALSE(launching(p.id));
    // Requests for the manifest and the version JSONs are still allowed on a warm launch; any
    // other path fails.
    for (const auto& r : w.server->requests()) EXPECT_FALSE(is_game_file(r.path)) << r.path;
    auto again = wait_game(p.id);
    ASSERT_TRUE(again);
    EXPECT_NE(again->record.id, game->record.id);
    auto exited = wait_exit(*again);
    ASSERT_TRUE(exited) << again->output();
    EXPECT_EQ((*exited)["success"], true);
    EXPECT_NE(again->output().find("EXITING"), std::string::npos) << again->output();
}

TEST_F(Launch, StopEndsTheWrapperAndTheGameAndCountsAsSuccess) {
    // The wrapper runs Java as its child (not in its place).
    const fs::path wrapper = w.dir / "wrapper.sh";
    const fs::path wrapper_pid = w.dir / "wrapper.pid";
    // $$ is the shell's own pid, written before Java starts. The echo after "$@" matters: some
    // shells replace themselves with their last command, and then there would be no separate
    // wrapper process to stop.
    write_script(wrapper, "#!/bin/sh\necho $$ > '" + wrapper_pid.string() + "'\n\"$@\"\necho wrapper-done\n");
    edit_config([&](state::LauncherConfig& c) { c.hooks.wrapper = wrapper.string(); });
    // The game also has a child of its own.
    const auto p = make_profile("Stop", "fork");

    auto game = launch_game(p.id);
    ASSERT_TRUE(game);
    ASSERT_TRUE(game->wait_output("WAITING")) << game->output();
    const std::uint32_t java_pid = std::stoul(game->line_value("PID"));
    const std::uint32_t shell_pid = std::stoul(state_test::read_file(wrapper_pid));
    const std::uint32_t child_pid = std::stoul(game->line_value("CHILD"));
    // The child must be seen alive first, or finding it dead at the end would say nothing about
    // the stop.
    ASSERT_TRUE(pid_alive(child_pid));
    // With a wrapper the launcher records the shell's pid, not Java's, and Java runs in the group
    // that the shell leads.
    EXPECT_EQ(game->record.pid, shell_pid);
    EXPECT_NE(java_pid, shell_pid);
    EXPECT_EQ(game->line_value("PGID"), std::to_string(shell_pid));

    auto stopped = pc::stop_process({{"processId", game->record.id.to_string()}});
    ASSERT_TRUE(stopped) << stopped.error().message();
    auto exited = wait_exit(*game);
    ASSERT_TRUE(exited);
    EXPECT_EQ((*exited)["success"], true);
    // The state carried by the exit is the mark of a requested stop. It goes with success and no
    // error, whereas the crash test's unrequested exit has both reversed.
    EXPECT_EQ((*exited)["process_metadata"]["state"], "Stopping");
    const auto exit_events = events_for(game->record.id.to_string(), "minecraft_process_exited");
    ASSERT_EQ(exit_events.size(), 1u);
    EXPECT_FALSE(exit_events[0].error);
    // All three processes must go: shell, Java and Java's own child. They may vanish at slightly
    // different moments, hence the poll.
    EXPECT_TRUE(wait_until([&] { return !pid_alive(java_pid) && !pid_alive(shell_pid) && !pid_alive(child_pid); }));
}

TEST_F(Launch, AFloodOfOutputIsAllInTheLogWhenTheExitIsReported) {
    const auto p = make_profile("Flood", "flood");
    auto game = launch_game(p.id);
    ASSERT_TRUE(game);
    ASSERT_TRUE(wait_exit(*game));
    // Read at once: the exit is reported after the output is written.
    const std::string text = game->output();
    // The last numbered line, the end mark and the exit line must follow each other directly, so a
    // lost or shuffled tail fails.
    EXPECT_NE(text.find("FLOOD 9999 the quick brown fox jumps\nFLOOD DONE\nEXITING\n"), std::string::npos)
        << text.size() << " bytes: " << text.substr(text.size() > 200 ? text.size() - 200 : 0);

    // The log window's way of reading: follow from 0 in pieces; the pieces make up the file.
    std::string shown;
    std::uint64_t cursor = 0;
    // The round limit stops a cursor that keeps moving without end. At 65536 bytes a round it
    // allows about 6.5 million bytes, far more than the flood needs.
    for (int round = 0; round < 100; ++round) {
        auto r = pc::get_process_log_cursor(
            {{"sessionId", *game->record.log_session_id}, {"cursor", cursor}, {"maxBytes", 65536}, {"follow", true}});
        ASSERT_TRUE(r) << r.error().message();
        const auto j = nlohmann::json::parse(commands::answer_text(*r));
        EXPECT_EQ(j["new_file"], false);
        const std::uint64_t next = j["cursor"];
        // A cursor that did not move means the end of the file was reached.
        if (next == cursor) break;
        shown += j["output"].get<std::string>();
        // The position comes from the answer and not from the length of the output, because
        // masking can change how long the shown text is while the cursor counts bytes of the file.
        cursor = next;
    }
    EXPECT_EQ(cursor, text.size());
    // The game's arguments are masked in what is shown; its own lines come through whole.
    const auto flood = [](const std::string& t) { return t.substr(std::min(t.find("FLOOD 0 "), t.size())); };
    // Comparison starts at the first flood line, leaving out the masked arguments. If that line is
    // missing, the min turns npos into the text's length and gives an empty string instead of a
    // throw.
    EXPECT_EQ(flood(shown), flood(text));
    // Guards the comparison above, which two empty strings would also pass.
    EXPECT_GT(flood(text).size(), 300000u);
}

TEST_F(Launch, TheAccountsSecretsReachTheGameButNotTheLauncherLog) {
    // With a curated pack selected the maker token goes to the game as well.
    auto p = make_profile("Secrets");
    const auto catalogue = w.st->tandel_pack_manager->get_config();
    auto with_pack = catalogue;
    with_pack.packs["tdx-main"].display_name = "Main";  // a pack of no asset groups and no mods
    w.st->tandel_pack_manager->set_config(with_pack);
    // The destructor puts the catalogue back even when an ASSERT returns early. It holds a
    // reference, so the catalogue must be declared before it in order to be destroyed after it.
    struct Restore {
        World& w;
        const integrations::tandel_packs::TandelModpacksConfig& c;
        ~Restore() { w.st->tandel_pack_manager->set_config(c); }
    } restore{w, catalogue};
    p.selected_tandel_pack_id = "tdx-main";
    ASSERT_TRUE(w.st->profile_manager->update_profile(p.id, p));
    auto game = launch_game(p.id);
    ASSERT_TRUE(game && wait_exit(*game));
    const auto props = game->props();
    EXPECT_EQ(props.count("tandel.token") ? props.at("tandel.token") : "<absent>", w.maker_token);
    EXPECT_NE(game->output().find(w.account.access_token), std::string::npos);

    // Buffered lines must reach the file before it is read.
    if (auto logger = tandel_logging::current_logger()) logger->flush();
    const std::string log = state_test::read_file(w.launcher_log());
    // This line and the masked forms show that the command was really logged, which gives the two
    // searches for the raw secrets their meaning.
    EXPECT_NE(log.find("Executing command: "), std::string::npos);
    EXPECT_NE(log.find("-Dtandel.token=*****"), std::string::npos);
    EXPECT_NE(log.find("--accessToken ***** "), std::string::npos);
    EXPECT_EQ(log.find(w.account.access_token), std::string::npos);
    EXPECT_EQ(log.find(w.maker_token), std::string::npos);
}

TEST_F(Launch, CrashReportIsFetchedSentAndCarriedByTheExit) {
    const auto p = make_profile("Crash", "crash");
    auto game = launch_game(p.id);
    ASSERT_TRUE(game);
    ASSERT_TRUE(game->wait_output("WAITING")) << game->output();
    const std::string file = game->line_value("CRASH");
    ASSERT_FALSE(file.empty()) << game->output();
    const std::string text = state_test::read_file(instance_dir(p.id) / "crash-reports" / file);
    ASSERT_NE(text.find("e2e crash"), std::string::npos);

    // The instance's crash-report watcher saw the new file.
    EXPECT_TRUE(wait_until([&] {
        // Flushed in every round, because the watcher's line may be logged at any time during the
        // wait and then sit in the buffer.
        if (auto logger = tandel_logging::current_logger()) logger->flush();
        const std::string log = state_test::read_file(w.launcher_log());
        return log.find("Crash report file created: ") != std::string::npos &&
               log.find(file + "\" for process " + game->record.id.to_string()) != std::string::npos;
    }));

    auto fetched = pc::fetch_crash_report({{"profileId", p.id.to_string()}, {"processId", game->record.id.to_string()}});
    ASSERT_TRUE(fetched) << fetched.error().message();
    EXPECT_EQ(nlohmann::json::parse(commands::answer_text(*fetched)), text);
    // There is no wait here: the output event must already have been sent when the fetch command
    // returns.
    bool output_sent = false;
    for (const auto& e : events_for(game->record.id.to_string(), "minecraft_output"))
        output_sent = output_sent || e.message == "[CRASH REPORT - " + file + "]:\n" + text;
    EXPECT_TRUE(output_sent);

    // The game was held until now so that the report could be fetched while its process was still
    // running.
    game->release();
    auto exited = wait_exit(*game);
    ASSERT_TRUE(exited);
    EXPECT_EQ((*exited)["success"], false);
    EXPECT_EQ((*exited)["exit_code"], 1);
    // The exit event must carry the same report text that was read from the crash file.
    EXPECT_EQ((*exited)["crash_report_content"], text);
    const auto exit_events = events_for(game->record.id.to_string(), "minecraft_process_exited");
    ASSERT_EQ(exit_events.size(), 1u);
    EXPECT_EQ(exit_events[0].error, "Process exited with code 1. Intentionally stopped: false");
}

}  // namespace
}  // namespace e2e
