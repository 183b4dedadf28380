/*
 * Builds the one launcher that the end-to-end tests share and gives them helpers to drive it. A
 * global test environment points the home and data variables at temporary folders, starts a fake
 * server and a fake Discord, and initialises the launcher's state against them. The helpers reach
 * all this through world(): they launch profiles by the launcher's own commands, then learn what
 * happened from the recorded events, the process table and the game's log. The environment
 * variables must be in place before the root folder is first asked for, and the fakes before the
 * state starts.
 */
#include "e2e_world.hpp"

#include <sys/stat.h>

#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "commands/profile_launch_command.hpp"
#include "minecraft/downloads/tandel_natives_download.hpp"
#include "old_versions.hpp"
#include "state/db.hpp"
#include "tandel_logging/setup.hpp"
#include "utils/endpoints.hpp"
#include "utils/hash_utils.hpp"
#include "utils/json_record.hpp"
#include "utils/sqlite.hpp"

namespace e2e {

namespace {

// Owns the world although it is a raw pointer. It is set as the last act of SetUp and cleared
// early in TearDown, so a set-up that failed half way leaves it null.
World* g_world = nullptr;

// Given to the initialisation as its before_step hook: an empty result lets the step run, an error
// takes its place.
Result<void> skip_reconcile(std::string_view step) {
    // The skin check at start-up would reach the real skin service.
    if (step == "SkinReconcile") return Err(AppError::other("not in the end-to-end suite"));
    return {};
}

std::string random_hex(std::size_t n) {
    // Seeded once and kept across calls, so names and tokens differ between calls and between
    // runs.
    static std::mt19937_64 rng(std::random_device{}());
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(digits[rng() % 16]);
    return out;
}

// Every line of the launcher's log files (the current one and its archives).
std::string all_launcher_logs(const fs::path& dir) {
    std::string text;
    std::error_code ec;
    // If the folder can't be opened the loop does not run and the text stays empty, which TearDown
    // reports as a failure.
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); ++it)
        if (it->path().filename().string().starts_with("launcher")) text += state_test::read_file(it->path());
    return text;
}

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        auto w = std::make_unique<World>();
        w->home = w->dir / "home";
        w->data = w->dir / "data";
        w->runtime = w->dir / "runtime";
        for (const auto& d : {w->home, w->data, w->runtime}) fs::create_directories(d);
        ::chmod(w->runtime.c_str(), 0700);
        // These come before the first call of root_dir() below, which must already see the
        // temporary folders.
        w->env_home = std::make_unique<fakes::ScopedEnv>("HOME", w->home.string());
        w->env_data = std::make_unique<fakes::ScopedEnv>("XDG_DATA_HOME", w->data.string());
        w->env_runtime = std::make_unique<fakes::ScopedEnv>("XDG_RUNTIME_DIR", w->runtime.string());
        // Clears the variable, so a level set in the shell that starts the tests does not decide
        // what the launcher logs.
        w->env_level = std::make_unique<fakes::ScopedEnv>("TDX_LOG_LEVEL", std::nullopt);
        const fs::path root = config::root_dir();
        // Stops the set-up before anything is written if the root is not below the temporary data
        // folder, since the suite would otherwise work on a real launcher directory.
        ASSERT_TRUE(root.string().starts_with(w->data.string())) << root;

        // The program's own logger: "launcher.log" in the root, no console.
        auto setup = tandel_logging::LogSetup::for_launcher_root(root);
        setup.console = false;
        ASSERT_TRUE(tandel_logging::initialize(setup, true));

        w->server = std::make_unique<fakes::FakeServer>();
        w->game = std::make_unique<install_fixture::GameFixture>(*w->server, 5, kVersion);
        w->game->full_arguments = true;
        w->game->extra_versions = {kOtherVersion};
        w->game->shaped_versions = old_version_shapes();
        w->game->use_endpoints();
        w->game->serve();
        // The media bundle each launch starts beside the game: its jars on the fake with their
        // published checksums, so the first launch installs it and later ones find it in place.
        utils::Endpoints::set("maven_central", w->server->base_url());
        for (const auto& a : minecraft::downloads::tandel_natives_download::FFMPEG_BUNDLE().artifacts) {
            const std::string jar = install_fixture::make_zip(
                {{"org/bytedeco/" + a.artifact + "/linux-x86_64/lib" + a.artifact + ".so", "native " + a.artifact}});
            // The usual Maven layout: group as folders, artifact, version, then a file name that
            // joins artifact, version and platform.
            const std::string path = "/maven2/org/bytedeco/" + a.artifact + "/" + a.version + "/" + a.artifact + "-" +
                                     a.version + "-linux-x86_64.jar";
            w->server->route("GET", path, fakes::Response::bytes(jar));
            // The checksum is computed from the very bytes being served, so the two cannot
            // disagree.
            w->server->route("GET", path + ".sha1",
                             fakes::Response::text(utils::hash_utils::calculate_sha1_from_bytes(std::string_view(jar))));
        }

        // Created before the state is initialised, because the configuration written next turns
        // the Discord presence on.
        w->discord = std::make_unique<fakes::FakeDiscord>(w->runtime);

        // Has to be on disk before the initialisation, which is given this root.
        state_test::write_file(root / "launcher_config.json", R"({"enable_discord_presence": true})");
        state::InitOptions o;
        o.root = root;
        o.event_sink = w->sink;
        o.before_step = skip_reconcile;
        // Phase 2 reports the skipped skin check as its error; everything before it has run.
        desktop::WindowConfig main;
        main.label = "main";
        ASSERT_TRUE(w->app->create_window(main));
        (void)state::State::init(w->app, o);
        // The result of the initialisation is dropped because the skipped step makes it an error
        // in any case. Whether a state exists is the real test of success.
        w->st = state::State::try_get();
        ASSERT_NE(w->st, nullptr);

        auto& a = w->account;
        a.id = base::Uuid::new_v4();
        a.username = "E2ePlayer";
        // The random part makes each token unique to the run, so finding it in the log in TearDown
        // can only mean that it leaked.
        a.access_token = "e2e-access-" + random_hex(32);
        a.refresh_token = "e2e-refresh-" + random_hex(16);
        // Both expiry times lie far in the future, so no token falls due for a refresh during the
        // run.
        a.expires = *utils::parse_rfc3339("2099-01-01T00:00:00Z");
        a.mc_access_token_expires = *utils::parse_rfc3339("2099-01-01T00:00:00Z");
        a.active = true;
        w->maker_token = "e2e-maker-" + random_hex(32);
        a.tandel_credentials.production = state::TandelToken{w->maker_token};
        // Begins with the production token, so the one search for maker_token in TearDown finds
        // this one too.
        a.tandel_credentials.experimental = state::TandelToken{w->maker_token + "-exp"};
        ASSERT_TRUE(w->st->minecraft_account_manager->update_or_insert(a).has_value());
        // Done last, after every check has passed, so world() never hands out a world that is only
        // partly set up.
        g_world = w.release();
    }

    void TearDown() override {
        // Null when the set-up failed, in which case there is nothing to check or stop.
        if (!g_world) return;
        std::unique_ptr<World> w(g_world);
        g_world = nullptr;
        // No game outlives the suite.
        for (const auto& p : w->st->process_manager->list_processes()) {
            (void)w->st->process_manager->stop_process(p.id);
        }
        // Lines still held in memory must reach the file before it is read, or the search for
        // secrets would miss them.
        if (auto logger = tandel_logging::current_logger()) logger->flush();

        // Whatever ran, the launcher's log never holds the account's secrets.
        const std::string logs = all_launcher_logs(w->launcher_log().parent_path());
        // E2E_KEEP_LOG=<file> keeps the launcher's log of the run for a look afterwards.
        if (const char* keep = std::getenv("E2E_KEEP_LOG")) state_test::write_file(keep, logs);
        // In an empty text the searches below would find nothing and pass without having looked at
        // a log.
        EXPECT_FALSE(logs.empty());
        EXPECT_EQ(logs.find(w->account.access_token), std::string::npos) << "the access token is in the launcher log";
        EXPECT_EQ(logs.find(w->maker_token), std::string::npos) << "the maker token is in the launcher log";
        EXPECT_EQ(logs.find(w->account.refresh_token), std::string::npos) << "the refresh token is in the launcher log";

        // Waits while the fake server still answers, as background downloads may be running and
        // need it to finish.
        EXPECT_TRUE(minecraft::downloads::tandel_natives_download::TandelNativesDownloadService::background().wait_idle(
            std::chrono::seconds(60)));
        // The suite lets go of its own handle first, then the process-wide state is reset, and
        // only after that do the fakes stop.
        w->st.reset();
        state::testing::reset_state();
        w->discord.reset();
        w->server->stop();
        utils::Endpoints::reset();
        tandel_logging::testing::reset();
    }
};

// Registered while static objects are initialised, so before main() starts the tests. GoogleTest
// takes ownership of the object, which is why nothing deletes it here.
[[maybe_unused]] ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace

fs::path World::root() const { return config::root_dir(); }
fs::path World::meta() const { return config::meta_dir(); }
fs::path World::launcher_log() const { return root() / "logs" / "launcher.log"; }
fs::path World::archive_root() const { return st->process_manager->archive_root(); }
// Built on the standard folder, so unlike meta() it does not move when a test sets a custom game
// directory.
fs::path World::runtime_java() const { return config::standard_meta_dir() / "java" / "zulu_17" / "bin" / "java"; }

World& world() {
    if (!g_world) throw std::runtime_error("the end-to-end world is not set up");
    return *g_world;
}

// Tries every 10 milliseconds and once more after the limit, so a condition that came true during
// the last sleep still counts. With a limit of zero the condition is checked exactly once.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

// Goes through everything recorded so far, in order, and clears nothing, so events of earlier
// launches appear again. Text that is not JSON parses to a discarded value, fails the object check
// and is skipped.
std::vector<Event> events_for(const std::string& target) {
    std::vector<Event> out;
    for (const auto& e : world().sink->events()) {
        if (e.event != "state_event") continue;
        auto j = nlohmann::json::parse(e.json, nullptr, false);
        if (!j.is_object() || j.value("target_id", "") != target) continue;
        Event ev;
        ev.type = j.value("event_type", "");
        ev.target = target;
        ev.message = j.value("message", "");
        if (j.contains("progress") && j["progress"].is_number()) ev.progress = j["progress"].get<double>();
        if (j.contains("error") && j["error"].is_string()) ev.error = j["error"].get<std::string>();
        // Moved last, because the fields above are still read from it.
        ev.raw = std::move(j);
        out.push_back(std::move(ev));
    }
    return out;
}

std::vector<Event> events_for(const std::string& target, const std::string& type) {
    std::vector<Event> out;
    for (auto& e : events_for(target))
        if (e.type == type) out.push_back(std::move(e));
    return out;
}

// Returns the earliest match, including one recorded before the call. Where the same target may
// already have had such an event, count first as launch_and_wait does.
std::optional<Event> wait_event(const std::string& target, const std::vector<std::string>& types,
                                std::chrono::milliseconds limit) {
    std::optional<Event> found;
    wait_until(
        [&] {
            for (auto& e : events_for(target))
                for (const auto& t : types)
                    if (e.type == t) {
                        found = std::move(e);
                        return true;
                    }
            return false;
        },
        limit);
    return found;
}

Profile make_profile(const std::string& name, const std::string& mode, const std::string& version) {
    Profile p;
    // The tests share one launcher, so the random suffixes keep profiles with the same base name
    // and their folders apart.
    p.name = name + " " + random_hex(6);
    p.path = "e2e-" + random_hex(10);
    p.game_version = version;
    p.settings.memory = {256, 512};
    p.settings.resolution = state::profile_state::WindowSize{854, 480};
    p.settings.extra_game_args = {"--tdxMode", mode};
    auto id = world().st->profile_manager->create_profile(p);
    if (!id) ADD_FAILURE() << "create_profile: " << id.error().message();
    // Read back from the manager, so the test works with the profile as it was stored, not as it
    // was sent.
    return *world().st->profile_manager->get_profile(p.id);
}

fs::path instance_dir(const base::Uuid& profile_id) {
    auto path = world().st->profile_manager->get_profile_instance_path(profile_id);
    if (!path) ADD_FAILURE() << path.error().message();
    return path ? *path : fs::path();
}

// Asks the database itself rather than the profile manager, so it shows what was really saved. A
// missing pool, connection, row or value gives -1, which no real playtime can be.
std::int64_t stored_playtime(const base::Uuid& profile_id) {
    auto pool = state::db::pool_of(world().st->db);
    if (!pool) return -1;
    auto conn = pool->acquire();
    if (!conn) return -1;
    auto v = (*conn)->query_int64("SELECT playtime_seconds FROM profiles WHERE id = '" + profile_id.to_string() + "'");
    return v && *v ? **v : -1;
}

void edit_config(const std::function<void(state::LauncherConfig&)>& change) {
    // A copy: the change takes effect only once set_config accepts the whole configuration.
    auto c = world().st->config_manager->get_config();
    change(c);
    auto saved = world().st->config_manager->set_config(c);
    ASSERT_TRUE(saved) << saved.error().message();
}

std::string Game::output() const { return state_test::read_file(log); }

// Reads the whole log again at each try, so it sees what the game has written in the meantime.
bool Game::wait_output(const std::string& needle, std::chrono::milliseconds limit) const {
    return wait_until([&] { return output().find(needle) != std::string::npos; }, limit);
}

namespace {
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}
}  // namespace

std::vector<std::string> Game::args() const {
    std::vector<std::string> out;
    for (const auto& l : lines_of(output()))
        if (l.starts_with("ARG[")) out.push_back(l.substr(l.find('=') + 1));
    return out;
}

std::map<std::string, std::string> Game::props() const {
    std::map<std::string, std::string> out;
    for (const auto& l : lines_of(output()))
        if (l.starts_with("PROP ")) {
            const auto eq = l.find('=');
            // 5 is the length of "PROP ". For "PROP a.b=1" the sign is at 8, so the key is the 3
            // characters "a.b" and the value "1". A property printed twice keeps its last value.
            out[l.substr(5, eq - 5)] = l.substr(eq + 1);
        }
    return out;
}

std::string Game::line_value(const std::string& key) const {
    // The space after the key stops a key from matching a longer one that begins with it. The
    // first matching line wins, and no match gives an empty string.
    for (const auto& l : lines_of(output()))
        if (l.starts_with(key + " ")) return l.substr(key.size() + 1);
    return {};
}

// The signal is a file in the profile's instance folder, so it needs no handle on the process.
void Game::release() const { state_test::write_file(instance_dir(record.profile_id) / "release", "go"); }

namespace {

// The record the newest exit event of the profile's game carries: a game that ends at once may
// be gone from the table before anyone looks (its record is in the table before its launch is
// reported, so after the report it is there or in its exit event).
std::optional<state::ProcessMetadata> exited_record(const base::Uuid& profile_id) {
    std::optional<state::ProcessMetadata> newest;
    for (const auto& e : world().sink->events()) {
        if (e.event != "state_event") continue;
        auto j = nlohmann::json::parse(e.json, nullptr, false);
        if (!j.is_object() || j.value("event_type", "") != "minecraft_process_exited") continue;
        // The event's message is itself JSON in text form, so it takes a second parse to reach the
        // record.
        auto payload = nlohmann::json::parse(j.value("message", ""), nullptr, false);
        if (!payload.is_object() || payload.value("profile_id", "") != profile_id.to_string()) continue;
        if (!payload.contains("process_metadata") || !payload["process_metadata"].is_object()) continue;
        if (auto record = jr::from_text<state::ProcessMetadata>(payload["process_metadata"].dump())) newest = *record;
    }
    return newest;
}

}  // namespace

std::optional<Game> wait_game(const base::Uuid& profile_id, std::chrono::milliseconds limit) {
    std::optional<Game> game;
    wait_until(
        [&] {
            auto records = world().st->process_manager->get_process_metadata_by_profile(profile_id);
            // The exit events are searched only when the table has nothing, so a running game is
            // preferred to one that has ended.
            if (records.empty())
                if (auto gone = exited_record(profile_id)) records.push_back(std::move(*gone));
            if (records.empty()) return false;
            game.emplace();
            game->record = records.front();
            // Without a log session both paths stay empty, and output() then has no log to read.
            if (game->record.log_session_id) {
                game->session_dir = world().archive_root() / *game->record.log_session_id;
                game->log = game->session_dir / "tdx-process.log";
            }
            return true;
        },
        limit);
    return game;
}

std::optional<nlohmann::json> wait_exit(const Game& game, std::chrono::milliseconds limit) {
    // Exit events carry the process id as their target and not the profile id, so the wait is for
    // this very game and not for another run of its profile.
    auto e = wait_event(game.record.id.to_string(), {"minecraft_process_exited"}, limit);
    if (!e) return std::nullopt;
    return nlohmann::json::parse(e->message, nullptr, false);
}

bool pid_alive(std::uint32_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    // The process name stands in brackets and may contain brackets itself, so the last one is
    // taken. In "42 (java) S 1" it is at 8 and the state letter two further on, at 10. Z is a
    // process that has ended but was not yet collected, which counts as not alive.
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Successes and errors are counted together, since each launch is expected to end in one or the
// other. The number serves as the "before" of wait_outcome.
std::size_t outcome_count(const base::Uuid& profile_id) {
    std::size_t n = 0;
    for (const auto& e : events_for(profile_id.to_string()))
        if (e.type == "launch_successful" || e.type == "error") ++n;
    return n;
}

std::optional<Event> wait_outcome(const base::Uuid& profile_id, std::size_t before, std::chrono::milliseconds limit) {
    std::optional<Event> found;
    wait_until(
        [&] {
            std::size_t n = 0;
            for (auto& e : events_for(profile_id.to_string()))
                if ((e.type == "launch_successful" || e.type == "error") && ++n > before) {
                    found = std::move(e);
                    return true;
                }
            return false;
        },
        limit);
    return found;
}

std::optional<Event> launch_and_wait(const base::Uuid& profile_id) {
    // Taken before the command runs: a launch that ended at once would otherwise be counted as an
    // old outcome and the wait would run out.
    const std::size_t before = outcome_count(profile_id);
    auto answer = commands::profile_command::launch_profile(nlohmann::json{{"id", profile_id.to_string()}});
    if (!answer) {
        // A refused command sends no outcome to wait for, so it is turned into an event of a type
        // of its own and returned at once.
        Event e;
        e.type = "command_error";
        e.message = answer.error().message();
        return e;
    }
    return wait_outcome(profile_id, before);
}

std::optional<Game> launch_game(const base::Uuid& profile_id) {
    auto outcome = launch_and_wait(profile_id);
    if (!outcome || outcome->type != "launch_successful") {
        ADD_FAILURE() << "launch did not succeed: " << (outcome ? outcome->message : "no outcome");
        return std::nullopt;
    }
    auto game = wait_game(profile_id);
    if (!game) ADD_FAILURE() << "no game process for " << profile_id.to_string();
    return game;
}

bool launching(const base::Uuid& profile_id) {
    auto r = commands::profile_command::is_profile_launching(nlohmann::json{{"profileId", profile_id.to_string()}});
    if (!r) ADD_FAILURE() << r.error().message();
    // An error counts as not launching, but it has already been recorded as a test failure.
    return r && r->get<bool>();
}

void write_script(const fs::path& path, const std::string& text) {
    state_test::write_file(path, text);
    // Replaces the mode with 0755: everything for the owner, read and execute for the rest, so the
    // script can be started as a program.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
}

}  // namespace e2e
