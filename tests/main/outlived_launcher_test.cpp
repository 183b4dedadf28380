// A game that outlives its launcher: a launcher process, started as the program starts (the
// start-up's own init_state), launches a real Java game through the program's launch
// environment and is killed with SIGKILL while the game runs; a new start takes the game back
// from the process file; the game then ends by itself. Its end is handled as an exit: the play
// time is added once, the session record ended, the exit event reaches the shell (with the
// session whose log the game log window then reads), and the sync packs are written back once.
// And a game that ends while no launcher runs (the launcher quit or killed): the next start
// ends its session from the game's last sign of life and keeps the settings the player set.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <sstream>

#include "commands/command_args.hpp"
#include "commands/process_command.hpp"
#include "commands/profile_launch_command.hpp"
#include "commands/permissions_command.hpp"
#include "config/config.hpp"
#include "fakes/install_fixture.hpp"
#include "fakes/recording_app_handle.hpp"
#include "fakes/self_child.hpp"
#include "main/startup.hpp"
#include "state/processes/process_state.hpp"
#include "state/state_manager.hpp"
#include "state/state_test_support.hpp"
#include "support/program_launch.hpp"
#include "support/program_start.hpp"
#include "sync/account_pack.hpp"
#include "sync/engine.hpp"
#include "tandel_logging/log.hpp"
#include "utils/fs_fixture.hpp"
#include "utils/instant.hpp"
#include "utils/log_archive.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using state::profile_state::ModLoader;
using state::profile_state::Profile;

constexpr const char* kChildDir = "TDX_OUTLIVED_LAUNCHER_DIR";
// The fixture game's mode ("wait" when unset).
constexpr const char* kChildMode = "TDX_OUTLIVED_GAME_MODE";
// The profiles the first launcher plays, one game each, comma-separated ("Outlived" when unset).
constexpr const char* kChildProfiles = "TDX_OUTLIVED_PROFILES";
// The options before a "session" and what the player sets in it.
constexpr std::string_view kOptionsBefore = "version:3465\nfov:0.0\nkey_key.jump:key.keyboard.space\n";
constexpr std::string_view kOptionsSet = "version:3465\nfov:0.75\nkey_key.jump:key.keyboard.j\n";

// A vanilla profile in a folder of its name.
Profile vanilla_profile(const std::string& name) {
    Profile p;
    p.name = name;
    p.path = name;
    p.game_version = "1.20.1";
    p.loader = ModLoader::Vanilla;
    return p;
}

// A file written whole (by a rename), so a reader never sees it in part.
void write_whole(const fs::path& file, const std::string& text) {
    state_test::write_file(file.string() + ".part", text);
    fs::rename(file.string() + ".part", file);
}

// Alive and not a zombie.
bool running(std::uint32_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Whole seconds from `start` to now, as play time is counted.
std::int64_t seconds_since(const utils::Instant& start) {
    const auto now = utils::Instant::now();
    return now.seconds - start.seconds - (now.nanos < start.nanos ? 1 : 0);
}

using program_start::stored_playtime;

// The launcher of the first run. It starts as the program does, makes the profile, prepares its
// sync packs as a launch does, launches the fixture game (the machine's Java running the
// fixture's GameMain, which waits for "release" in its working folder) through the program's
// launch environment, and once the game runs names it in "launched" and waits to be killed.
TEST(OutlivedLauncherChild, LaunchesAGameAndWaitsToBeKilled) {
    const char* dir_text = std::getenv(kChildDir);
    if (!dir_text) GTEST_SKIP() << "runs only as the child of OutlivedLauncher";
    const fs::path dir = dir_text;
    auto app = std::make_shared<fakes::RecordingAppHandle>();
    auto started = app::startup::default_env().init_state(app);
    ASSERT_TRUE(started) << started.error().message();
    auto st = state::State::try_get();
    ASSERT_NE(st, nullptr);

    const std::string mode = std::getenv(kChildMode) ? std::getenv(kChildMode) : "wait";
    const fs::path jar = dir / "game.jar";
    state_test::write_file(jar, install_fixture::artifacts().client_jar);
    const fs::path java = dir / "java";
    // It passes the launch's words on, as a wrapper does: the game is known by them.
    state_test::write_file(java, "#!/bin/sh\nexec '" + install_fixture::machine_java17().string() + "' -jar '" +
                                     jar.string() + "' --tdxMode " + mode + " \"$@\"\n");
    fs::permissions(java, fs::perms::owner_all);

    // One game per profile named, of one account.
    std::vector<std::string> names;
    {
        std::stringstream list(std::getenv(kChildProfiles) ? std::getenv(kChildProfiles) : "Outlived");
        for (std::string name; std::getline(list, name, ',');) names.push_back(name);
    }
    Json named = Json::array();
    for (const auto& name : names) {
        const Profile p = vanilla_profile(name);
        ASSERT_TRUE(st->profile_manager->create_profile(p));
        const Profile stored = *st->profile_manager->get_profile(p.id);
        const auto env = commands::profile_command::launch_environment(st);
        const auto instance = env.instance_path(stored);
        ASSERT_TRUE(instance) << instance.error().message();
        fs::create_directories(*instance);
        // The settings the account's profiles share before the session.
        if (mode == "session") state_test::write_file(*instance / "options.txt", std::string(kOptionsBefore));
        auto prepared = sync_packs::engine::SyncEngine::prepare_for_launch(stored, std::nullopt);
        ASSERT_TRUE(prepared) << prepared.error().message();

        auto launched = program_launch::launch(st, stored, java);
        ASSERT_TRUE(launched) << launched.error().message();

        const auto records = st->process_manager->get_process_metadata_by_profile(stored.id);
        ASSERT_EQ(records.size(), 1u);
        const state::ProcessMetadata game = records[0];
        ASSERT_TRUE(game.log_session_id);
        const fs::path log =
            utils::log_archive::archive_root() / *game.log_session_id / utils::log_archive::kProcessLogFileName;
        ASSERT_TRUE(state_test::eventually(
            [&] { return state_test::read_file(log).find("MODE " + mode) != std::string::npos; }, 120s))
            << state_test::read_file(log);
        named.push_back({{"profile_id", stored.id.to_string()},
                         {"process_id", game.id.to_string()},
                         {"pid", game.pid},
                         {"instance", instance->string()}});
    }
    write_whole(dir / "launched", named.dump());
    // Killed here, or quit as the window's close button quits the program; the bound only ends
    // a child whose parent is gone.
    if (state_test::eventually([&] { return fs::exists(dir / "quit"); }, 170s)) {
        app::startup::before_exit();
        if (auto logger = tandel_logging::current_logger()) logger->flush();
        std::_Exit(0);
    }
}

class OutlivedLauncher : public ::testing::Test {
protected:
    state_test::TempDir scratch;
    pid_t launcher = -1;
    std::optional<std::uint32_t> game_pid;
    std::vector<std::uint32_t> game_pids;
    std::shared_ptr<state::State> st;
    std::shared_ptr<fakes::RecordingAppHandle> shell;

    void SetUp() override {
        state::testing::reset_state();
        program_start::clear_root();
    }

    struct Launched {
        base::Uuid profile_id;
        base::Uuid process_id;
        fs::path instance;
        std::uint32_t pid = 0;
    };
    // A first launcher that starts as the program does and launches the fixture game in `mode`,
    // one for each profile named.
    std::vector<Launched> launch_all(const std::string& mode, const std::string& profiles = "Outlived") {
        launcher = self_child::spawn("OutlivedLauncherChild.*", {std::string(kChildDir) + "=" + scratch.path().string(),
                                                                 std::string(kChildMode) + "=" + mode,
                                                                 std::string(kChildProfiles) + "=" + profiles},
                                     {});
        EXPECT_GT(launcher, 0);
        const fs::path launched_file = scratch / "launched";
        EXPECT_TRUE(state_test::eventually(
            [&] {
                int status = 0;
                if (::waitpid(launcher, &status, WNOHANG) == launcher) {
                    launcher = -1;
                    return true;  // ended without launching: the assertion below says so
                }
                return fs::exists(launched_file);
            },
            180s));
        if (!fs::exists(launched_file)) {
            ADD_FAILURE() << "the first launcher ended without launching its games";
            return {};
        }
        std::vector<Launched> out;
        for (const auto& named : Json::parse(state_test::read_file(launched_file))) {
            out.push_back({*base::Uuid::parse(named["profile_id"].get<std::string>()),
                           *base::Uuid::parse(named["process_id"].get<std::string>()), named["instance"].get<std::string>(),
                           named["pid"].get<std::uint32_t>()});
            game_pids.push_back(out.back().pid);
        }
        return out;
    }
    Launched launch(const std::string& mode) {
        auto all = launch_all(mode);
        if (all.empty()) return {};
        game_pid = all.front().pid;
        return all.front();
    }
    // A new start, as the program starts: `st` is its State, `shell` its window shell.
    void start_anew() { program_start::start(st, shell); }
    // Waits until the first launcher has ended.
    void reap_launcher() {
        ASSERT_EQ(::waitpid(launcher, nullptr, 0), launcher);
        launcher = -1;
    }
    void TearDown() override {
        if (launcher > 0) {
            ::kill(launcher, SIGKILL);
            ::waitpid(launcher, nullptr, 0);
        }
        for (const auto pid : game_pids)
            if (running(pid)) ::kill(-static_cast<pid_t>(pid), SIGKILL);
        program_start::stop(st, shell);
        tandel_logging::set_logger(nullptr);
        config::update_custom_game_dir(std::nullopt);
        commands::permissions_command::testing::reset_cache();
        program_start::clear_root();
    }
};

TEST_F(OutlivedLauncher, TheGameTakenBackEndsWithItsPlayTimeSessionEventAndWriteBackOnce) {
    const Launched game = launch("wait");
    ASSERT_FALSE(HasFatalFailure());
    const base::Uuid& profile_id = game.profile_id;
    const base::Uuid& process_id = game.process_id;
    const fs::path& instance = game.instance;

    // The launcher dies; its game, in a process group of its own, plays on.
    ASSERT_EQ(::kill(launcher, SIGKILL), 0);
    reap_launcher();
    ASSERT_TRUE(running(*game_pid));

    // The new start takes the game back.
    auto log = fs_fixture::LogCapture::install();
    start_anew();
    ASSERT_FALSE(HasFatalFailure());
    const auto taken = st->process_manager->get_process_metadata(process_id);
    ASSERT_TRUE(taken) << "the new start did not take the game back";
    ASSERT_TRUE(taken->log_session_id);
    const fs::path session = utils::log_archive::archive_root() / *taken->log_session_id;
    const std::int64_t before = stored_playtime(*st, profile_id);
    ASSERT_GE(before, 0);

    // What the game changes while it runs: the server list the account pack copies whole, and
    // a game option it merges.
    const std::string servers = "the server list the game saved\n";
    state_test::write_file(instance / "servers.dat", servers);
    state_test::write_file(instance / "options.txt", "version:3465\nfov:0.25\n");
    // It plays at least 2 s, then the player quits.
    ASSERT_TRUE(state_test::eventually([&] { return seconds_since(taken->start_time) >= 2; }, 20s));
    const std::int64_t played_at_least = seconds_since(taken->start_time);
    state_test::write_file(instance / "release", "1");

    // The new start waits for the game it took back and handles its end at its exit.
    std::optional<Json> event;
    ASSERT_TRUE(state_test::eventually(
        [&] {
            for (const auto& e : shell->emitted()) {
                if (e.event != state::kStateEvent || e.target != "*") continue;
                const Json payload = Json::parse(e.json);
                if (payload["event_type"] == "minecraft_process_exited" && payload["target_id"] == process_id.to_string())
                    event = payload;
            }
            // The exit handling's last line: the table and the file are updated by then.
            return event.has_value() && !log->matching("Monitor task finished for process " + process_id.to_string()).empty();
        },
        60s))
        << "no exit event for the game taken back";
    const std::int64_t played_at_most = seconds_since(taken->start_time);
    EXPECT_FALSE(running(*game_pid));

    // The exit event, in the shape the window's listeners take.
    const Json record = Json::parse((*event)["message"].get<std::string>());
    EXPECT_EQ(record["profile_id"], profile_id.to_string());
    EXPECT_EQ(record["process_id"], process_id.to_string());
    EXPECT_TRUE(record["exit_code"].is_null());
    EXPECT_EQ(record["success"], true);
    EXPECT_TRUE((*event)["error"].is_null());
    EXPECT_EQ(record["process_metadata"]["log_session_id"], *taken->log_session_id);
    // The game log window reads that session's log.
    auto cursor = commands::process_command::get_process_log_cursor(
        Json{{"sessionId", *taken->log_session_id}, {"cursor", 0}, {"follow", false}});
    ASSERT_TRUE(cursor) << cursor.error().message();
    const Json window_log = Json::parse(commands::answer_text(*cursor));
    EXPECT_NE(window_log["output"].get<std::string>().find("MODE wait"), std::string::npos) << window_log.dump();

    // The play time, once, in the database and in memory.
    const std::int64_t added = stored_playtime(*st, profile_id) - before;
    EXPECT_GE(added, played_at_least);
    EXPECT_LE(added, played_at_most);
    EXPECT_EQ(log->matching("s of playtime to profile " + profile_id.to_string()).size(), 1u);
    EXPECT_EQ(static_cast<std::int64_t>(st->profile_manager->get_profile(profile_id)->playtime_seconds), before + added);

    // The session record ended.
    const Json done = Json::parse(state_test::read_file(session / "session.json"));
    EXPECT_TRUE(done["end_time"].get<std::string>().ends_with("+00:00"));
    EXPECT_EQ(done["success"], true);
    EXPECT_FALSE(done.contains("exit_code"));

    // The sync packs written back, once: the server list and the option are the pack's now.
    namespace ap = sync_packs::account_pack;
    const fs::path account = ap::account_dir(ap::account_key(std::nullopt));
    EXPECT_EQ(state_test::read_file(account / "servers.dat"), servers);
    EXPECT_NE(state_test::read_file(account / "options.txt").find("fov:0.25"), std::string::npos);
    EXPECT_EQ(log->matching("Sync packs wrote back 2 target(s) for profile " + profile_id.to_string()).size(), 1u);

    // Later checks find nothing more to do, and the process file is empty.
    st->process_manager->run_process_check_cycle();
    EXPECT_EQ(log->matching("s of playtime to profile " + profile_id.to_string()).size(), 1u);
    EXPECT_EQ(Json::parse(state_test::read_file(config::root_dir() / "processes.json")), Json::array());
}

// The game ends while no launcher runs: the launcher was quit (its window's close button quits
// it, the game plays on) or killed. The next start ends the session from what it can read: the
// play time up to the game's last sign of life, once; the session's end; the sync packs written
// back before any launch can merge over the player's settings.
class OutlivedLauncherEnd : public OutlivedLauncher, public ::testing::WithParamInterface<bool> {};

TEST_P(OutlivedLauncherEnd, TheNextStartEndsTheSessionWithItsPlayTimeAndThePlayersSettings) {
    const bool quit = GetParam();
    const Launched game = launch("session");
    ASSERT_FALSE(HasFatalFailure());
    if (quit) {
        write_whole(scratch / "quit", "1");
    } else {
        ASSERT_EQ(::kill(launcher, SIGKILL), 0);
    }
    reap_launcher();
    ASSERT_TRUE(running(*game_pid)) << "the game ended with its launcher";

    const Json records = Json::parse(state_test::read_file(config::root_dir() / "processes.json"));
    ASSERT_EQ(records.size(), 1u) << records.dump();
    const auto start = utils::parse_rfc3339(records[0]["start_time"].get<std::string>());
    ASSERT_TRUE(start);
    // It plays at least 2 s; then the player changes settings and quits the game.
    ASSERT_TRUE(state_test::eventually([&] { return seconds_since(*start) >= 2; }, 20s));
    const std::int64_t released = seconds_since(*start);
    write_whole(game.instance / "release", std::string(kOptionsSet));
    ASSERT_TRUE(state_test::eventually([&] { return !running(*game_pid); }, 60s)) << "the game did not end";
    const std::int64_t gone = seconds_since(*start);
    EXPECT_EQ(state_test::read_file(game.instance / "options.txt"), kOptionsSet);

    auto log = fs_fixture::LogCapture::install();
    start_anew();
    ASSERT_FALSE(HasFatalFailure());

    // The play time: the game's life up to its last log line, once, in the database and in memory.
    const std::int64_t added = stored_playtime(*st, game.profile_id);
    EXPECT_GE(added, released);
    EXPECT_LE(added, gone);
    EXPECT_EQ(log->matching("s of playtime to profile " + game.profile_id.to_string()).size(), 1u);
    EXPECT_EQ(static_cast<std::int64_t>(st->profile_manager->get_profile(game.profile_id)->playtime_seconds), added);
    // The session ended, not as a crash; the process file empty.
    const fs::path session = utils::log_archive::archive_root() / records[0]["log_session_id"].get<std::string>();
    const Json done = Json::parse(state_test::read_file(session / "session.json"));
    ASSERT_TRUE(done.contains("end_time")) << done.dump();
    EXPECT_EQ(done["success"], true);
    EXPECT_EQ(Json::parse(state_test::read_file(config::root_dir() / "processes.json")), Json::array());

    // The account's settings hold the player's values.
    namespace ap = sync_packs::account_pack;
    const fs::path account = ap::account_dir(ap::account_key(std::nullopt));
    EXPECT_EQ(state_test::read_file(account / "options.txt"), kOptionsSet);

    // The next Play of this profile, and of another profile of the account, shows them.
    const Profile played = *st->profile_manager->get_profile(game.profile_id);
    auto again = sync_packs::engine::SyncEngine::prepare_for_launch(played, std::nullopt);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(state_test::read_file(game.instance / "options.txt"), kOptionsSet);
    const Profile other = vanilla_profile("Other");
    ASSERT_TRUE(st->profile_manager->create_profile(other));
    const auto other_instance = state::ProfileManager::calculate_instance_path_for_profile(other);
    ASSERT_TRUE(other_instance);
    fs::create_directories(*other_instance);
    auto first = sync_packs::engine::SyncEngine::prepare_for_launch(other, std::nullopt);
    ASSERT_TRUE(first) << first.error().message();
    const std::string theirs = state_test::read_file(*other_instance / "options.txt");
    EXPECT_NE(theirs.find("fov:0.75"), std::string::npos) << theirs;
    EXPECT_NE(theirs.find("key_key.jump:key.keyboard.j"), std::string::npos) << theirs;

    // Later checks find nothing more to do.
    st->process_manager->run_process_check_cycle();
    EXPECT_EQ(log->matching("s of playtime to profile " + game.profile_id.to_string()).size(), 1u);
}

// Two games of two profiles of one account, both ended while no launcher ran: the earlier first,
// the later ten seconds after it, each with settings its player changed, and the next start
// twenty seconds later still. The start ends both sessions in the order they ended, whatever the
// order of their records in the file: each counted up to its own last write, the later game's
// settings in the account's pack, no copy of either kept as a backup (nothing was lost to keep).
// At the next Play of each, the later game's profile holds what it wrote; the earlier one's
// keeps what it wrote of its own (its resource packs) and takes the account's shared settings,
// as a launcher that saw both exits would have left them.
TEST_F(OutlivedLauncher, TwoGamesOfOneAccountEndedUnseenEndAsIfALauncherSawBothExits) {
    const auto games = launch_all("session", "Earlier,Later");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(games.size(), 2u);
    const Launched& earlier = games[0];
    const Launched& later = games[1];
    ASSERT_EQ(::kill(launcher, SIGKILL), 0);
    reap_launcher();
    ASSERT_TRUE(running(earlier.pid) && running(later.pid)) << "a game ended with its launcher";

    const std::string earlier_set = "version:3465\nfov:0.25\nkey_key.jump:key.keyboard.e\nresourcePacks:[\"earlier\"]\n";
    const std::string later_set = "version:3465\nfov:0.75\nkey_key.jump:key.keyboard.l\nresourcePacks:[\"later\"]\n";
    write_whole(earlier.instance / "release", earlier_set);
    ASSERT_TRUE(state_test::eventually([&] { return !running(earlier.pid); }, 60s)) << "the earlier game did not end";
    write_whole(later.instance / "release", later_set);
    ASSERT_TRUE(state_test::eventually([&] { return !running(later.pid); }, 60s)) << "the later game did not end";

    // The gaps, set rather than waited for: both sessions began a minute earlier than recorded;
    // the earlier game wrote last 30 s before this start, the later one 20 s before it. The
    // later game's record comes first in the file.
    const fs::path file = config::root_dir() / "processes.json";
    auto records = state::processes_from_text(state_test::read_file(file));
    ASSERT_TRUE(records) << records.error().message();
    ASSERT_EQ(records->size(), 2u);
    std::map<base::Uuid, utils::Instant> started;
    for (auto& r : *records) {
        r.start_time.seconds -= 60;
        started[r.profile_id] = r.start_time;
    }
    std::sort(records->begin(), records->end(), [&](const auto& a, const auto& b) {
        return (a.profile_id == later.profile_id) > (b.profile_id == later.profile_id);
    });
    state_test::write_file(file, state::processes_to_text(*records));
    const std::int64_t now = utils::Instant::now().seconds;
    const auto wrote_at = [](const Launched& g, std::int64_t seconds) {
        const timeval times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
        for (const char* written : {"options.txt", "logs/latest.log"}) ::utimes((g.instance / written).c_str(), times);
    };
    wrote_at(earlier, now - 30);
    wrote_at(later, now - 20);
    // The launches wrote the account's copy before the sessions began.
    namespace ap = sync_packs::account_pack;
    const fs::path account_options = ap::account_dir(ap::account_key(std::nullopt)) / "options.txt";
    {
        const std::int64_t before = std::min(started[earlier.profile_id].seconds, started[later.profile_id].seconds) - 1;
        const timeval times[2] = {{static_cast<time_t>(before), 0}, {static_cast<time_t>(before), 0}};
        ASSERT_EQ(::utimes(account_options.c_str(), times), 0);
    }

    auto log = fs_fixture::LogCapture::install();
    start_anew();
    ASSERT_FALSE(HasFatalFailure());

    // Each session up to its own last write, once.
    EXPECT_EQ(stored_playtime(*st, earlier.profile_id), now - 30 - started[earlier.profile_id].seconds -
                                                            (started[earlier.profile_id].nanos > 0 ? 1 : 0));
    EXPECT_EQ(stored_playtime(*st, later.profile_id),
              now - 20 - started[later.profile_id].seconds - (started[later.profile_id].nanos > 0 ? 1 : 0));
    EXPECT_EQ(Json::parse(state_test::read_file(file)), Json::array());

    // The account's pack holds the later game's shared settings.
    const std::string pack = state_test::read_file(account_options);
    EXPECT_NE(pack.find("fov:0.75"), std::string::npos) << pack;
    EXPECT_NE(pack.find("key_key.jump:key.keyboard.l"), std::string::npos) << pack;

    // A Play of each.
    for (const Launched* g : {&earlier, &later}) {
        const Profile played = *st->profile_manager->get_profile(g->profile_id);
        auto prepared = sync_packs::engine::SyncEngine::prepare_for_launch(played, std::nullopt);
        ASSERT_TRUE(prepared) << prepared.error().message();
        EXPECT_TRUE(prepared->notices.empty()) << prepared->notices.front();
    }
    EXPECT_EQ(state_test::read_file(later.instance / "options.txt"), later_set);
    EXPECT_EQ(state_test::read_file(earlier.instance / "options.txt"),
              "version:3465\nfov:0.75\nkey_key.jump:key.keyboard.l\nresourcePacks:[\"earlier\"]\n");
    // Nothing had to be kept aside: no write-back was skipped, no copy of the player's backed up.
    EXPECT_TRUE(log->matching("more recently, the write back was skipped").empty());
    EXPECT_TRUE(log->matching("kept as a backup").empty());
}

INSTANTIATE_TEST_SUITE_P(Ends, OutlivedLauncherEnd, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? std::string("Quit") : std::string("Killed"); });

}  // namespace
