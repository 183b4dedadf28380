// The running program's wiring: the State started as the program starts it (the start-up's own
// init_state on a recording shell, in this test program's launcher folder), its events heard by
// the shell, the curated pack of the catalogue it loaded reaching a real launch, and every
// builder the program uses, each checked by what it hands reaching the real part.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/actions.hpp"
#include "commands/deep_link_utils.hpp"
#include "commands/modpack_command.hpp"
#include "commands/permissions_command.hpp"
#include "commands/process_command.hpp"
#include "commands/profile_launch_command.hpp"
#include "config/config.hpp"
#include "error/try.hpp"
#include "fakes/fake_discord.hpp"
#include "fakes/recording_app_handle.hpp"
#include "fakes/scoped_env.hpp"
#include "main/composition.hpp"
#include "main/startup.hpp"
#include "minecraft/installer.hpp"
#include "minecraft/launch/launcher.hpp"
#include "minecraft/repair_utils.hpp"
#include "state/content/mod_cache_cleanup.hpp"
#include "utils/mod_cache.hpp"
#include "state/processes/capture_state.hpp"
#include "state/profiles/migration_utils.hpp"
#include "state/profiles/temp_profiles.hpp"
#include "state/state_manager.hpp"
#include "state/state_test_support.hpp"
#include "support/program_launch.hpp"
#include "sync/account_pack.hpp"
#include "tandel_logging/log.hpp"
#include "utils/fs_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using state::profile_state::ModLoader;
using state::profile_state::Profile;

// The catalogue the launcher API last served, as the program keeps it in the launcher root:
// "tdx-mini" (a pack whose assets the game client manages) with two asset groups and three
// mods, of which only "zoom" is made for Fabric on 1.20.1.
constexpr const char* kCatalogue = R"({"packs": {"tdx-mini": {
  "displayName": "Mini", "description": "The small pack", "assets": ["cosmetics", "emotes"],
  "mods": [
    {"id": "zoom", "displayName": "Zoom", "source": {"type": "url"},
     "compatibility": {"1.20.1": {"fabric": {"identifier": "https://mods.invalid/zoom.jar", "filename": "zoom.jar"}}}},
    {"id": "forge-only", "source": {"type": "url"},
     "compatibility": {"1.20.1": {"forge": {"identifier": "https://mods.invalid/f.jar", "filename": "f.jar"}}}},
    {"id": "old", "source": {"type": "url"},
     "compatibility": {"1.19.2": {"fabric": {"identifier": "https://mods.invalid/old.jar", "filename": "old.jar"}}}}
  ]}}})";

// Empties a folder of this test program's own (its launcher root), keeping the folder.
void empty_folder(const fs::path& dir) {
    // A folder that cannot be opened gives a loop without rounds, and an entry that cannot be
    // removed is passed over and stays.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) fs::remove_all(entry.path(), ec);
}

// A player whose tokens the game client handed back before the launcher started.
const base::Uuid kHandedBack = *base::Uuid::parse("5a0e3c1d-2b4f-4e6a-9c8d-7f1e2d3c4b5a");

// The launcher's own folder as a fresh install has it, with the settings and catalogue given,
// and, when asked, the tokens of a player the game client handed back.
void fresh_launcher_folder(bool check_updates, bool handed_back) {
    // The tests of this program share one launcher root, so it is made if missing and then emptied
    // before anything is written: a file left by an earlier test would otherwise be loaded by the
    // next start.
    const fs::path root = config::root_dir();
    fs::create_directories(root);
    empty_folder(root);
    state_test::write_file(root / "tandel_modpacks.json", kCatalogue);
    // With the update check left on, no settings file is written, so the start finds none, as on a
    // fresh install.
    if (!check_updates) {
        state::LauncherConfig config;
        config.auto_check_updates = false;
        state_test::write_file(root / "launcher_config.json", *state::config_to_text(config, true));
    }
    if (!handed_back) return;
    const auto now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The start is expected to take this file in: the builders' test later looks for the account
    // with "new-mc" as its access token and for the file to be gone.
    state_test::write_file(config::standard_meta_dir() / "auth" / "handback.start.json",
                           Json{{"account_id", kHandedBack.to_string()}, {"username", "Handed"}, {"access_token", "new-mc"},
                                {"refresh_token", "new-rt"}, {"expires", "2031-02-03T04:05:06Z"}, {"timestamp", now_ms}}
                               .dump());
}

// The state_event payloads the shell heard.
std::vector<Json> state_events(const fakes::RecordingAppHandle& app) {
    // Keeps the order in which the shell heard the events, and leaves out those with another name
    // or sent to a single window. A payload that is not JSON makes the parse throw, which fails
    // the test.
    std::vector<Json> out;
    for (const auto& e : app.emitted())
        if (e.event == state::kStateEvent && e.target == "*") out.push_back(Json::parse(e.json));
    return out;
}

// Looks once and does not wait, so callers poll it through eventually. The target is compared as
// text, the form an id has in the payload.
bool heard_event(const fakes::RecordingAppHandle& app, std::string_view type, const base::Uuid& target) {
    for (const auto& e : state_events(app))
        if (e["event_type"] == type && e["target_id"] == target.to_string()) return true;
    return false;
}

// A game in Java's place: writes its arguments, one a line, to `args` (whole, by a rename), runs
// `body`, then waits for the test's "go" file before it ends.
fs::path game_script(const fs::path& dir, const std::string& name, const std::string& body = "") {
    // The script and its argument file share the name given here, which is how game_args finds the
    // right file when two games run side by side in one folder.
    const fs::path script = dir / (name + ".sh");
    const fs::path args = dir / (name + ".args");
    // game_args waits just for the file to exist, so without the rename it could read half a
    // command line. The tools are named by full path, so the script does not depend on the PATH
    // the game is given. The body has to end with a line break, as the loop follows it directly.
    state_test::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args.string() + ".part'\n/bin/mv '" +
                                       args.string() + ".part' '" + args.string() + "'\n" + body +
                                       "while [ ! -f '" + (dir / "go").string() + "' ]; do /bin/sleep 0.02; done\n");
    // The script is started directly in the place of the java binary, so it needs the execute bit,
    // which a newly written file does not have.
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

// An argument that itself holds a line break would come back as two entries, since the script
// separates arguments by line breaks.
std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> out;
    std::istringstream in(state_test::read_file(file));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The value of a result that must hold one; a failure is recorded and a default value goes on.
template <class T>
T value_of(Result<T> result) {
    // Unlike an ASSERT, this does not leave the calling test, and it works in functions that
    // return a value. T needs a default constructor for it.
    if (!result) {
        ADD_FAILURE() << result.error().message();
        return T{};
    }
    return std::move(*result);
}

// Gives a test a State started for real on an emptied launcher folder. What the start reads
// (folder, handed-back tokens, Discord socket, environment, log capture) has to be in place before
// init_state. The way back runs in a fixed order: games end, the State goes, background work
// settles, and then the logger, the settings and the folder are cleared.
class ProgramStart : public ::testing::Test {
protected:
    // Stands in for the desktop shell and records what the core sends it: events, dialogs and
    // window calls. The start gets this same object, so tests read here what the windows would
    // have heard.
    std::shared_ptr<fakes::RecordingAppHandle> app = std::make_shared<fakes::RecordingAppHandle>();
    std::shared_ptr<fs_fixture::LogCapture> log;
    // A second owner beside the State's own global one. TearDown drops it before the reset, since
    // it would otherwise keep the State alive past that point.
    std::shared_ptr<state::State> st;
    // Holds the scripts, their argument files, the shared "go" file and the socket folder of the
    // fake Discord.
    state_test::TempDir scratch;
    // Whether the game client handed a player's tokens back before the start.
    bool handed_back_tokens = false;
    // Discord's socket where the presence looks for it first; set before the State starts it.
    std::unique_ptr<fakes::FakeDiscord> discord;
    // Points XDG_RUNTIME_DIR at the scratch folder for as long as it lives, so the presence finds
    // the fake's socket and not that of a Discord running on the machine.
    std::unique_ptr<fakes::ScopedEnv> runtime_dir;

    void SetUp() override {
        state::testing::reset_state();
        // The flag has to be set by now, so a derived fixture sets it in its constructor; in the
        // test body it would come after the start.
        fresh_launcher_folder(true, handed_back_tokens);
        discord = std::make_unique<fakes::FakeDiscord>(scratch.path());
        runtime_dir = std::make_unique<fakes::ScopedEnv>("XDG_RUNTIME_DIR", scratch.path().string());
        // Installed before the start, so that what the start itself logs is caught too.
        log = fs_fixture::LogCapture::install();
        // As main's start-up task runs it.
        auto started = app::startup::default_env().init_state(app);
        // A fatal failure here skips the test body, but TearDown still runs, which is why TearDown
        // asks whether st is set.
        ASSERT_TRUE(started) << started.error().message();
        st = state::State::try_get();
        ASSERT_NE(st, nullptr);
    }

    void TearDown() override {
        state_test::write_file(scratch / "go", "1");  // no game of a test outlives it
        if (st) {
            // The games are waited for while the State still stands, since its process manager is
            // what sees them end.
            EXPECT_TRUE(state_test::eventually([&] { return st->process_manager->list_processes().empty(); }, 20s));
        }
        st.reset();
        state::testing::reset_state();
        // Work still running in the background may log or use the launcher folder, so it settles
        // before the logger is taken away and the folder is emptied.
        EXPECT_TRUE(state_test::background_settled(60s));
        tandel_logging::set_logger(nullptr);
        // The custom game folder is a setting of the whole process and not of the State, so it
        // would carry over into the next test.
        config::update_custom_game_dir(std::nullopt);
        commands::permissions_command::testing::reset_cache();
        empty_folder(config::root_dir());
        runtime_dir.reset();
        discord.reset();
    }

    // The name also serves as the folder, so names have to differ within a test. The profile
    // returned is read back from the manager, so a test works with what was stored and not with
    // what was passed in.
    Profile stored(const std::string& name, ModLoader loader = ModLoader::Fabric,
                   std::optional<std::string> pack = std::nullopt) {
        Profile p;
        p.name = name;
        p.path = name;
        p.game_version = "1.20.1";
        p.loader = loader;
        p.selected_tandel_pack_id = std::move(pack);
        auto created = st->profile_manager->create_profile(p);
        EXPECT_TRUE(created) << created.error().message();
        fs::create_directories(value_of(state::ProfileManager::calculate_instance_path_for_profile(p)));
        return value_of(st->profile_manager->get_profile(p.id));
    }

    // The profile launched as a launch task's installation launches it at its end, through the
    // program's launch environment; the game is `java`.
    Result<void> launch(const Profile& p, const fs::path& java) { return program_launch::launch(st, p, java); }

    // The game's command line once the game has written it.
    std::vector<std::string> game_args(const std::string& name) {
        // The name must be the one given to game_script. A game that does not start within 20 s is
        // recorded as a failure, and the test goes on.
        const fs::path file = scratch / (name + ".args");
        EXPECT_TRUE(state_test::eventually([&] { return fs::exists(file); }, 20s)) << "the game " << name << " did not start";
        return lines_of(file);
    }

    // Games made by game_script run until the "go" file exists, so a test writes that file first;
    // otherwise this waits out its 20 s and returns false.
    bool all_exited() {
        return state_test::eventually([&] { return st->process_manager->list_processes().empty(); }, 20s);
    }
};

// Keeps order and duplicates, so comparing the result with a list of one entry also shows that the
// argument was given just once.
std::vector<std::string> with_prefix(const std::vector<std::string>& args, std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& a : args)
        if (a.starts_with(prefix)) out.push_back(a);
    return out;
}

// Every sender of the core reaches the windows: the State, the process manager's own services
// (an event of its own, a real game's exit), the crash report the page then asks for, and the
// permission refresh.
TEST_F(ProgramStart, TheCoresEventsReachTheShell) {
    const Profile p = stored("crashing");
    const fs::path instance = value_of(st->profile_manager->get_profile_instance_path(p.id));
    fs::create_directories(instance);
    // One way an event can leave the core: send sets it off and reports whether that worked, heard
    // is polled until the shell has the event.
    struct Sent {
        const char* sender;
        std::function<Result<void>()> send;
        std::function<bool()> heard;
    };
    // The two payloads differ in type and message, so one cannot be taken for the other when the
    // shell's list is searched.
    const auto through_state = state::EventPayload::about(state::EventType::ProfileUpdate, p.id, "through the State");
    const auto through_services =
        state::EventPayload::about(state::EventType::LaunchSuccessful, p.id, "through the process services");
    // The JSON text is made once, here, and compared whole, so a payload changed on its way would
    // not count as heard.
    auto heard_payload = [this](const state::EventPayload& sent) {
        return [this, text = sent.to_json_text()] {
            for (const auto& e : app->emitted())
                if (e.event == state::kStateEvent && e.target == "*" && e.json == text) return true;
            return false;
        };
    };
    // Set by the row that starts the game and read by the row after it, so these two rows have to
    // keep their order.
    std::optional<base::Uuid> game;
    const std::vector<Sent> cases = {
        {"State::emit_event", [&] { return st->emit_event(through_state); }, heard_payload(through_state)},
        {"the process manager's services", [&] { return st->process_manager->services().emit(through_services); },
         heard_payload(through_services)},
        {"a game that crashes (its exit)",
         [&]() -> Result<void> {
             state::StartProcessRequest r;
             r.profile_id = p.id;
             r.command.program = "/bin/sh";
             // The report is written relative to the working directory, the instance folder. The
             // exit code 3 makes the end count as a crash, and echo adds the line break that the
             // content check further down expects.
             r.command.args = {"-c", "/bin/mkdir -p crash-reports && echo 'Time to crash' > crash-reports/crash-1.txt; exit 3"};
             r.command.working_dir = instance;
             r.profile_name = p.name;
             r.minecraft_version = p.game_version;
             // TRY hands a failed start on as the lambda's own result, so the loop reports it with
             // its message.
             game = TRY(st->process_manager->start_process(std::move(r)));
             return {};
         },
         [&] { return game && heard_event(*app, "minecraft_process_exited", *game); }},
        {"the crash report the page asks for then",
         [&]() -> Result<void> {
             // The game has exited by now, since the loop does not go on before the exit event was
             // heard, so the report file is there to be read.
             TRY(commands::process_command::fetch_crash_report(
                 Json{{"profileId", p.id.to_string()}, {"processId", game ? game->to_string() : ""}}));
             return {};
         },
         [&] {
             // The event's message is itself a JSON text inside the payload, so it is parsed a
             // second time to reach the content.
             for (const auto& e : state_events(*app))
                 if (e["event_type"] == "crash_report_content_available" && game && e["target_id"] == game->to_string())
                     return Json::parse(e["message"].get<std::string>())["content"] == "Time to crash\n";
             return false;
         }},
        {"refresh_permissions",
         []() -> Result<void> {
             TRY(commands::permissions_command::refresh_permissions(Json::object()));
             return {};
         },
         [&] {
             // This event carries no data, so its payload is the bare text "null". It goes out
             // under a name of its own and not as a state event, which is why state_events would
             // not list it.
             for (const auto& e : app->emitted())
                 if (e.event == commands::permissions_command::kPermissionsChangedEvent && e.target == "*" && e.json == "null")
                     return true;
             return false;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sender);
        auto sent = c.send();
        // Fatal, because a later row may build on an earlier one: without a started game there is
        // no crash report to ask for.
        ASSERT_TRUE(sent) << sent.error().message();
        EXPECT_TRUE(state_test::eventually(c.heard, 20s)) << "the shell did not hear it";
    }
    EXPECT_TRUE(all_exited());
}

// The curated pack of the catalogue the start loaded reaches a real launch: the asset groups on
// the command line, the pack's mod for this game version and loader in the crash manifest. A
// pack the catalogue does not know still launches, with the warnings.
TEST_F(ProgramStart, TheLoadedCatalogueReachesTheLaunch) {
    // The two profiles differ in name and pack id alone, so any difference between the launches
    // comes from whether the catalogue knows the pack.
    const Profile known = stored("known", ModLoader::Fabric, "tdx-mini");
    const Profile unknown = stored("unknown", ModLoader::Fabric, "tdx-nightly");
    // This argument is expected for both launches, as the folder does not depend on the pack.
    const std::string assets_dir = "-Dtdx.assets.dir=" + (config::meta_dir() / "assets" / "tandelclient").string();

    ASSERT_TRUE(launch(known, game_script(scratch.path(), "known")));
    const auto args = game_args("known");
    EXPECT_EQ(with_prefix(args, "-Dtdx.assets.dir="), std::vector<std::string>{assets_dir});
    // The groups come from the pack's "assets" list, joined by a comma in the catalogue's order.
    EXPECT_EQ(with_prefix(args, "-Dtdx.assets.bucket="), std::vector<std::string>{"-Dtdx.assets.bucket=cosmetics,emotes"});
    // The game still waits for its "go" file, so its record is in the process table while it is
    // checked.
    const auto records = st->process_manager->get_process_metadata_by_profile(known.id);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].tandel_pack, "tdx-mini");
    std::vector<std::pair<std::string, std::optional<std::string>>> pack_lines;
    // The flag separates the pack's mods from other entries the manifest may hold. For 1.20.1 with
    // Fabric, "forge-only" fails on the loader and "old" on the version, which leaves the single
    // pair zoom and Zoom.
    for (const auto& m : records[0].mods)
        if (m.tandel) pack_lines.emplace_back(m.id, m.name);
    EXPECT_EQ(pack_lines, (std::vector<std::pair<std::string, std::optional<std::string>>>{{"zoom", "Zoom"}}));
    // Has to be checked before the second launch, because the log collects both launches and the
    // unknown pack writes these very warnings.
    EXPECT_TRUE(log->matching("Could not resolve pack").empty());
    EXPECT_TRUE(log->matching("for tdx.assets.bucket failed").empty());

    ASSERT_TRUE(launch(unknown, game_script(scratch.path(), "unknown")));
    const auto unknown_args = game_args("unknown");
    EXPECT_EQ(with_prefix(unknown_args, "-Dtdx.assets.dir="), std::vector<std::string>{assets_dir});
    EXPECT_TRUE(with_prefix(unknown_args, "-Dtdx.assets.bucket=").empty());
    // The pack is looked up twice in a launch, once for the command line and once for the crash
    // manifest, so an unknown one leaves one warning from each place and neither stops the game.
    EXPECT_EQ(log->matching("[launcher] Resolving pack 'tdx-nightly' for tdx.assets.bucket failed: Other error: Pack ID "
                            "'tdx-nightly' not found").size(),
              1u);
    EXPECT_EQ(log->matching("[CrashManifest] Could not resolve pack 'tdx-nightly' for crash manifest: ").size(), 1u);
    const auto unknown_records = st->process_manager->get_process_metadata_by_profile(unknown.id);
    ASSERT_EQ(unknown_records.size(), 1u);
    for (const auto& m : unknown_records[0].mods) EXPECT_FALSE(m.tandel) << m.id;

    // Both scripts wait for the same file, so this one write ends both games.
    state_test::write_file(scratch / "go", "1");
    EXPECT_TRUE(all_exited());
}

// The start with a player's tokens left by the game client.
class ProgramBuilders : public ProgramStart {
protected:
    // The constructor runs before SetUp, which reads the flag when it writes the launcher folder.
    ProgramBuilders() { handed_back_tokens = true; }
};

// Each builder of the program, as the program builds it, hands the running State's parts.
TEST_F(ProgramBuilders, EveryBuilderHandsTheRealParts) {
    const Profile p = stored("wired", ModLoader::Fabric, "tdx-mini");
    const fs::path instance = value_of(state::ProfileManager::calculate_instance_path_for_profile(p));
    auto config = st->config_manager->get_config();
    // A marker value: several rows look for the 7 again, so a builder that reads a configuration
    // other than the running State's would show.
    config.concurrent_downloads = 7;
    ASSERT_TRUE(st->config_manager->set_config(config));

    // The rows run in order against one State, so a row that changes settings has to leave them
    // fit for the rows after it.
    struct Row {
        const char* builder;
        std::function<void()> check;
    };
    const std::vector<Row> rows = {
        {"startup::default_env",
         [&] {
             const auto env = app::startup::default_env();
             EXPECT_EQ(value_of(env.launcher_config()).concurrent_downloads, 7u);
             EXPECT_EQ(env.takeover_notice(), std::nullopt);
             env.emit_status(*app, "checking", "wired");
             EXPECT_FALSE(app->emitted().empty());
             EXPECT_EQ(app->emitted().back().event, "updater_status");
             ASSERT_TRUE(env.show_dialog(*app, app::startup::failure_dialog(AppError::other("x"), false)));
             EXPECT_EQ(app->dialogs().back().title, app::startup::kFailureTitle);
             // Compared by address: it has to be the real clock object itself.
             EXPECT_EQ(env.clock, &utils::real_clock());
         }},
        {"state_init_options (the sync engine's hooks)",
         [&] {
             const auto& hooks = st->sync_hooks;
             // Calling an empty std::function throws, so the hooks are checked for being set
             // before some of them are called.
             ASSERT_TRUE(hooks.detach_all && hooks.write_back_after_exit && hooks.sweep_leftovers && hooks.pack_mods &&
                         hooks.own_pack);
             // The account pack is known by its fixed id, while a random id must give nothing.
             const auto own = hooks.own_pack(sync_packs::account_pack::ACCOUNT_PACK_ID);
             ASSERT_TRUE(own);
             EXPECT_EQ(own->name, sync_packs::account_pack::kName);
             EXPECT_FALSE(hooks.own_pack(base::Uuid::new_v4()));
             // The profile has no synced pack attached, so an empty list is the right answer and
             // detaching has to succeed with nothing to do.
             auto listed = hooks.pack_mods(p);
             ASSERT_TRUE(listed) << listed.error().message();
             EXPECT_TRUE(listed->empty());
             EXPECT_TRUE(hooks.detach_all(p.id));
         }},
        {"DiscordManager as phase 1 makes it (its default options)",
         [&] {
             // The connection is made in the background after the start, so the handshake is
             // waited for.
             ASSERT_TRUE(state_test::eventually([&] { return !discord->handshakes().empty(); }, 20s));
             EXPECT_EQ(discord->handshakes().front()["client_id"], state::DiscordManager::kApplicationId);
         }},
        {"the token hand-back intake of the start",
         [&] {
             // SetUp put the file down before the start, so the start itself must have stored the
             // account and removed the file. No custom game folder is set at this point, so
             // meta_dir names the same folder the file was written to.
             const auto taken = st->minecraft_account_manager->get_account_by_id(kHandedBack);
             ASSERT_TRUE(taken);
             EXPECT_EQ(taken->access_token, "new-mc");
             EXPECT_FALSE(fs::exists(config::meta_dir() / "auth" / "handback.start.json"));
         }},
        {"state_process_services",
         [&] {
             // Checks a newly built set and the one the process manager already holds, since both
             // have to lead to the same running parts.
             for (const auto& services : {state::state_process_services(), st->process_manager->services()}) {
                 EXPECT_EQ(value_of(services.instance_path(p.id)), value_of(st->profile_manager->get_profile_instance_path(p.id)));
                 EXPECT_EQ(value_of(services.game_directory(p.id)), instance);
                 // If the configuration cannot be read, value_or puts a default one in its place,
                 // so the row goes on to its next checks.
                 EXPECT_EQ(services.config().value_or(state::LauncherConfig{}).concurrent_downloads, 7u);
                 EXPECT_EQ(services.capture(), st->capture_supervisor);
             }
             // The count is taken first because the presence may already have sent activities; the
             // call must add at least one more.
             const auto shown = discord->activities().size();
             st->process_manager->services().discord_game_start(base::Uuid::new_v4(), std::string("wired"), std::string("1.20.1"));
             EXPECT_TRUE(discord->wait_for_activities(shown + 1, 20s));
             const auto before = value_of(st->profile_manager->get_profile(p.id)).playtime_seconds;
             // One session's play time counts once, however often its exit handling is tried.
             const auto session = base::Uuid::new_v4();
             // The session id decides: the first call answers true and adds 90 s, the second
             // answers false and adds nothing, so the total is before + 90 and not before + 180.
             EXPECT_EQ(value_of(st->process_manager->services().add_playtime(p.id, session, 90)), true);
             EXPECT_EQ(value_of(st->process_manager->services().add_playtime(p.id, session, 90)), false);
             EXPECT_EQ(value_of(st->profile_manager->get_profile(p.id)).playtime_seconds, before + 90);
             st->process_manager->services().forget_playtime({session});
         }},
        {"state_launch_services",
         [&] {
             const auto services = minecraft::launch::launcher::state_launch_services();
             EXPECT_EQ(services.config().concurrent_downloads, 7u);
             EXPECT_EQ(services.meta_dir, config::meta_dir());
             EXPECT_EQ(services.root_dir, config::root_dir());
             // Compared with the manager's own answer instead of a fixed value, as that answer may
             // depend on the settings.
             EXPECT_EQ(services.discord_hands_off(), st->discord_manager->hands_off_to_launcher());
             EXPECT_EQ(value_of(services.pack_assets("tdx-mini")), (std::vector<std::string>{"cosmetics", "emotes"}));
             const auto gone = services.pack_assets("gone");
             // The same error text as in the launch warning for "tdx-nightly": the message carries
             // its "Other error: " prefix from the service itself.
             ASSERT_FALSE(gone);
             EXPECT_EQ(gone.error().message(), "Other error: Pack ID 'gone' not found");
             EXPECT_EQ(value_of(services.mods_path(p)), value_of(state::ProfileManager::get_profile_mods_path(p)));
         }},
        {"default_manifest_sources",
         [&] {
             // The source returns the pack's three mods unfiltered; the choice by game version and
             // loader comes later, when the manifest is built. "forge-only" and "old" have no
             // displayName in the catalogue, so their names are empty.
             const auto sources = state::default_manifest_sources();
             const auto mods = sources.pack_mods("tdx-mini");
             ASSERT_TRUE(mods) << mods.error().message();
             std::map<std::string, std::pair<std::optional<std::string>, std::map<std::string, std::vector<std::string>>>> seen;
             for (const auto& m : *mods) seen[m.id] = {m.name, m.compatibility};
             EXPECT_EQ(seen, (decltype(seen){{"zoom", {"Zoom", {{"1.20.1", {"fabric"}}}}},
                                             {"forge-only", {std::nullopt, {{"1.20.1", {"forge"}}}}},
                                             {"old", {std::nullopt, {{"1.19.2", {"fabric"}}}}}}));
             auto synced = sources.sync_pack_mods(p);
             ASSERT_TRUE(synced) << synced.error().message();
             EXPECT_TRUE(synced->empty());
         }},
        {"InstallEnvironment::of with the wardrobe (profile_command::launch_environment)",
         [&] {
             const auto env = commands::profile_command::launch_environment(st);
             // The environment must hold this very State, as an installation goes on to use it for
             // the whole launch.
             EXPECT_EQ(env.state, st);
             EXPECT_EQ(env.meta_dir, config::meta_dir());
             EXPECT_EQ(env.java_dir, config::standard_meta_dir() / "java");
             EXPECT_EQ(value_of(env.get_profile(p.id)).name, "wired");
             EXPECT_EQ(value_of(env.instance_path(p)), instance);
             EXPECT_EQ(value_of(env.mods_path(p)), value_of(state::ProfileManager::get_profile_mods_path(p)));
             EXPECT_TRUE(env.custom_mods(p));
             EXPECT_TRUE(env.check_pack(p.id));  // the pack is in the loaded catalogue: it stays
             // Success alone would not show that the selection was kept, so the stored profile is
             // read again.
             EXPECT_EQ(value_of(st->profile_manager->get_profile(p.id)).selected_tandel_pack_id, "tdx-mini");
             // These four are checked for being set and are not called here.
             EXPECT_TRUE(env.migrate && env.launch && env.wardrobe && env.media_bundle);
             EXPECT_FALSE(env.pause_point);
         }},
        {"repair_utils::default_environment",
         [&] {
             const auto env = minecraft::repair_utils::default_environment(*st);
             EXPECT_EQ(value_of(env.get_profile(p.id)).name, "wired");
             EXPECT_EQ(env.concurrent_downloads, 7u);
             const auto mods = env.pack_mods("tdx-mini");
             ASSERT_TRUE(mods) << mods.error().message();
             // All three mods of the pack, whatever their game version or loader.
             EXPECT_EQ(mods->size(), 3u);
         }},
        {"mod_cache_cleanup::default_cleanup_env",
         [&] {
             const auto env = state::mod_cache_cleanup::default_cleanup_env();
             EXPECT_EQ(env.stamp_path, config::meta_dir() / "mod_cache_last_cleanup");
             EXPECT_EQ(value_of(env.get_state()), st);
             // A cached jar no profile and no pack of the catalogue names, two hours old, goes.
             const fs::path orphan = utils::mod_cache::cache_dir() / "orphan.jar";
             state_test::write_file(orphan, "jar");
             // The file was written a moment ago, so its age has to be set by hand.
             fs::last_write_time(orphan, fs::file_time_type::clock::now() - 2h);
             state::mod_cache_cleanup::run_startup_cleanup(env);
             // The 3 bytes are the length of the text "jar", so the line shows that this file, and
             // nothing beside it, was deleted.
             EXPECT_EQ(log->matching("[mod_cache] startup cleanup: deleted 1, failed 0, freed 3 bytes").size(), 1u);
             EXPECT_FALSE(fs::exists(orphan));
             EXPECT_TRUE(fs::exists(env.stamp_path));
         }},
        {"ConfigManager::default_effects",
         [&] {
             auto changed = st->config_manager->get_config();
             // Flipped instead of set to a fixed value, so that it is a real change whatever the
             // setting was before.
             changed.enable_discord_presence = !changed.enable_discord_presence;
             changed.custom_game_directory = scratch / "games";
             changed.log_level = state::LogLevel::Info;
             ASSERT_TRUE(st->config_manager->set_config(changed));
             // Checked without waiting: the effects of a changed setting must have been applied by
             // the time set_config returns.
             EXPECT_EQ(st->discord_manager->is_enabled(), changed.enable_discord_presence);
             EXPECT_EQ(config::meta_dir(), scratch / "games");
             // This test program set no logging up, which the logging says when asked for the level.
             const bool level_from_environment = std::getenv("TDX_LOG_LEVEL") != nullptr;
             EXPECT_TRUE(level_from_environment || !log->matching("Failed to rebuild logging config for level INFO: the "
                                                                  "log level changed before logging was set up").empty());
             // Everything is put back in a second change, which also shows that the effects work
             // in the other direction: clearing the custom folder brings the standard one back.
             changed.enable_discord_presence = !changed.enable_discord_presence;
             changed.custom_game_directory.reset();
             changed.log_level = state::LogLevel::Debug;
             ASSERT_TRUE(st->config_manager->set_config(changed));
             EXPECT_EQ(st->discord_manager->is_enabled(), changed.enable_discord_presence);
             EXPECT_EQ(config::meta_dir(), config::standard_meta_dir());

         }},
        {"game_watch_sources",
         [&] {
             // Built once, before the settings change. Seeing both true and false through it shows
             // that the source reads the configuration on each call and keeps no copy from when it
             // was built. The loop ends with clips switched off.
             const auto sources = state::game_watch_sources();
             auto changed = st->config_manager->get_config();
             for (const bool on : {true, false}) {
                 changed.clips.enabled = on;
                 ASSERT_TRUE(st->config_manager->set_config(changed));
                 EXPECT_EQ(value_of(sources.clips_enabled()), on);
             }
             // These follow whatever the capture supervisor says at the moment, so they are
             // compared with it and not with fixed values.
             EXPECT_EQ(sources.attached(), st->capture_supervisor->attached());
             EXPECT_EQ(sources.remembered_screen(), st->capture_supervisor->remembered().screen);
             EXPECT_EQ(sources.chosen_screen(), std::nullopt);
         }},
        {"migration_utils::default_migration_env",
         [&] {
             const auto env = state::migration_utils::default_migration_env();
             // The ledger lies under meta_dir, so it follows a custom game folder; the row before
             // has reset that folder.
             EXPECT_EQ(env.ledger_path, config::meta_dir() / "applied_migrations.json");
             EXPECT_EQ(env.default_memory_max_mb, state::profile_state::default_memory_max_mb());
         }},
        {"temp_profiles::default_temp_reap_options",
         [&] {
             const auto options = state::temp_profiles::default_temp_reap_options();
             EXPECT_EQ(options.folder, state::profile_state::default_profile_path() / "tandelclient" / "temp");
             // Just checked for being set: without it there would be no way to ask whether a
             // temporary profile is in use.
             EXPECT_TRUE(options.in_use);
         }},
        {"deep_link_utils::default_bridge_env",
         [&] { EXPECT_EQ(commands::deep_link_utils::default_bridge_env().get_state(), st); }},
        {"modpack_command::default_modpack_ops",
         [&] {
             // A name no profile has stops at the lookup, before a game is started. The error text
             // shows that the request went through to the real search for a profile.
             const auto launched = commands::modpack_command::default_modpack_ops().launch("no such profile");
             ASSERT_FALSE(launched);
             EXPECT_NE(launched.error().message().find("No profile matches 'no such profile'"), std::string::npos)
                 << launched.error().message();
         }},
        {"cli::default_action_ops, default_cold_wait, default_hot_wait",
         [&] {
             // The same lookup reached from the command line's side, which must end in the same
             // error.
             cli::LaunchArgs missing;
             missing.profile = "no such profile";
             const auto launched = cli::default_action_ops().launch(missing);
             ASSERT_FALSE(launched);
             EXPECT_NE(launched.error().message().find("No profile matches 'no such profile'"), std::string::npos);
             EXPECT_TRUE(cli::default_cold_wait().has_profiles());  // "wired" is stored
             // A wait of zero passes only if the State is ready at once, as it is after the
             // fixture's start.
             EXPECT_TRUE(cli::default_hot_wait().state_ready(0ms));
         }},
    };
    // An ASSERT inside a check leaves just that lambda, so the rows after a failed one still run.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.builder);
        row.check();
    }
}

// The program as main starts it: the setup step with the program's own environment starts the
// start-up task, which starts the State with the shell as its event channel, runs the
// background jobs and shows the main window.
TEST(ProgramSetup, TheSetupStepStartsTheLauncherWithTheShellAsItsEventChannel) {
    fresh_launcher_folder(false, false);  // no update check: there is no release service to ask
    auto log = fs_fixture::LogCapture::install();
    auto app = std::make_shared<fakes::RecordingAppHandle>();
    // The window has to exist beforehand and starts hidden, so the "show main" found later must
    // come from the start-up task.
    desktop::WindowConfig main;
    main.label = "main";
    main.visible = false;
    ASSERT_TRUE(app->create_window(main));

    // Success here means that the task was started, not that it has finished, so the test waits
    // for the task's last step.
    ASSERT_TRUE(app::setup_step(*app, app::default_setup_env()));
    // The task's last step with the window: its focus.
    auto focused = [&] {
        // One copy of the list serves both begin and end, while the task may still be adding
        // calls.
        const auto calls = app->calls();
        return std::find(calls.begin(), calls.end(), "set_focus main") != calls.end();
    };
    ASSERT_TRUE(state_test::eventually(focused, 60s)) << "the main window was not shown";
    const auto calls = app->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "show main"), calls.end());
    auto st = state::State::try_get();
    // The focus comes last, so the State has to be there by now without further waiting.
    ASSERT_NE(st, nullptr);
    // The background jobs ran with the started State.
    EXPECT_TRUE(state_test::eventually(
        [&] { return !log->matching("[mod_cache] startup cleanup: deleted 0, failed 0, freed 0 bytes").empty(); }, 20s));
    // The random id belongs to no profile, so the event can be told from those the start itself
    // sent.
    const auto sent = state::EventPayload::about(state::EventType::TriggerProfileUpdate, base::Uuid::new_v4(), "after the start");
    ASSERT_TRUE(st->emit_event(sent));
    bool heard = false;
    // Looked up once, without polling: the event has to be with the shell when emit_event returns.
    for (const auto& e : app->emitted()) heard = heard || (e.event == state::kStateEvent && e.json == sent.to_json_text());
    EXPECT_TRUE(heard);

    // This test has no fixture, so it clears up by itself, in the same order as TearDown: its own
    // reference, the State, the background work, the logger and last the folder.
    st.reset();
    state::testing::reset_state();
    EXPECT_TRUE(state_test::background_settled(60s));
    tandel_logging::set_logger(nullptr);
    empty_folder(config::root_dir());
}

}  // namespace
