// Launching profiles from the UI and the command line: the quick-play choice, profile
// references, overrides, local mod paths, the temp reader, and the launch commands with their
// launching mark over a real State, a real account store and a loopback metadata server.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "cli/actions.hpp"
#include "commands/launcher_fixture.hpp"
#include "commands/profile_command.hpp"
#include "commands/profile_launch_command.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/recording_sink.hpp"
#include "state/state_test_support.hpp"
#include "utils/endpoints.hpp"

namespace {

namespace fs = std::filesystem;
namespace pc = commands::profile_command;
using json = nlohmann::json;
using state::profile_state::ModLoader;
using state::profile_state::Profile;

// Everything else in the Profile keeps its default, so the path is the one profile value that
// differs between the cases of the table below.
Profile with_quick_play_path(std::optional<std::string> path) {
    Profile p;
    p.settings.quick_play_path = std::move(path);
    return p;
}

// A world or server given by the caller switches the profile's path off completely; it isn't used
// to fill the other side. With "host:25565" given and "My World" in the profile, singleplayer
// stays empty. Only when neither is given does the path count, and it then goes to one side:
// "play.example.net" has a dot and becomes the server, "My World" has none and becomes the world.
TEST(QuickPlayChoice, GivenValuesWinOverTheProfilesPath) {
    struct Case {
        const char* name;
        std::optional<std::string> single, multi, profile_path;
        std::optional<std::string> want_single, want_multi;
    };
    // The columns are the case name, the given world, the given server, the profile's path, then
    // the expected world and the expected server.
    const std::vector<Case> cases = {
        {"nothing anywhere", {}, {}, {}, {}, {}},
        {"profile path with a dot is a server", {}, {}, "play.example.net", {}, "play.example.net"},
        {"profile path without a dot is a world", {}, {}, "My World", "My World", {}},
        {"only a server given: the profile's world is ignored", {}, "host:25565", "My World", {}, "host:25565"},
        {"only a world given", "Other", {}, "play.example.net", "Other", {}},
        {"both given are used as they are", "W", "S", "x.y", "W", "S"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto q = pc::choose_quick_play(c.single, c.multi, with_quick_play_path(c.profile_path));
        // The expected values are optionals, so an unset side is told apart from one set to an
        // empty string.
        EXPECT_EQ(q.singleplayer, c.want_single);
        EXPECT_EQ(q.multiplayer, c.want_multi);
    }
}

// The reader reports the first problem it meets, and --mc is checked before --loader, so an empty
// argument object names --mc alone. The second half reads one full set of arguments and checks how
// each is split or kept.
TEST(TempLaunchArgsReader, ReadsTheTempSubcommand) {
    using M = cli::SubcommandMatches;
    struct Case {
        const char* name;
        json args;
        std::string error;  // empty: read
    };
    const std::vector<Case> cases = {
        {"no --mc", {{"loader", "fabric"}}, "--mc is required"},
        {"no --loader", {{"mc", "1.21"}}, "--loader is required"},
        {"world and server", {{"mc", "1.21"}, {"loader", "fabric"}, {"world", "W"}, {"server", "S"}},
         "--world and --server are mutually exclusive"},
        {"both missing names --mc first", json::object(), "--mc is required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = cli::read_temp_launch_args(M{"temp", c.args});
        // A case that is read without error ends the whole test here, before error() is asked for
        // on a result that has none.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
    // Two values need splitting. The mods text " a.jar, ,b " is cut at the commas, trimmed, and
    // its blank middle piece dropped, which leaves "a.jar" and "b". The JVM text " -Xmx2G  -Da=1"
    // is cut at white space, and neither the leading blank nor the double one yields an empty
    // argument. A server is given without a world, since both together would be refused.
    const auto full = cli::read_temp_launch_args(
        M{"temp", {{"mc", "1.21.11"}, {"loader", "Fabric"}, {"loader-version", "0.16.0"}, {"pack", "p"}, {"name", "N"},
                   {"server", "host"}, {"mods", " a.jar, ,b "}, {"account", "Steve"}, {"jvm-args", " -Xmx2G  -Da=1"}}});
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->game_version, "1.21.11");
    // The loader's spelling is handed on as typed; the reader neither lowers its case nor turns it
    // into a ModLoader.
    EXPECT_EQ(full->loader, "Fabric");
    EXPECT_EQ(full->loader_version, "0.16.0");
    EXPECT_EQ(full->pack, "p");
    EXPECT_EQ(full->name, "N");
    EXPECT_FALSE(full->quick_play_singleplayer);
    EXPECT_EQ(full->quick_play_multiplayer, "host");
    EXPECT_EQ(full->local_mods, (std::vector<std::string>{"a.jar", "b"}));
    EXPECT_EQ(full->account, "Steve");
    EXPECT_EQ(full->jvm_args, (std::vector<std::string>{"-Xmx2G", "-Da=1"}));
}

// A folder stands for the jars directly inside it, a file for itself, and the result follows the
// order of the arguments. Of the folder's four entries only Upper.JAR counts: the extension is
// matched without regard to case, pack.zip has the wrong one, inner.jar lies one level too deep
// and folder.jar is a directory.
TEST(LocalModPaths, OneLevelJarsAndWarnedSkips) {
    state_test::TempDir dir;
    state_test::ScopedCapture log;
    const fs::path folder = dir.path() / "mods";
    state_test::write_file(folder / "Upper.JAR", "jar");
    state_test::write_file(folder / "pack.zip", "zip");
    state_test::write_file(folder / "deeper" / "inner.jar", "jar");
    // The name ends in .jar but it is a directory, so a check of the extension alone would let it
    // through.
    fs::create_directories(folder / "folder.jar");
    state_test::write_file(dir.path() / "notes.txt", "text");
    state_test::write_file(dir.path() / "single.jar", "jar");
    const std::string missing = (dir.path() / "missing.jar").string();

    const auto r = pc::resolve_local_mod_paths(
        {folder.string(), (dir.path() / "notes.txt").string(), missing, (dir.path() / "single.jar").string()});
    // The unusable entries notes.txt and missing.jar don't turn the call into a failure; they are
    // logged and left out.
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, (std::vector<fs::path>{folder / "Upper.JAR", dir.path() / "single.jar"}));
    EXPECT_EQ(log->count("[CLI --mods] entry is not a .jar, skipping: " + (dir.path() / "notes.txt").string()), 1);
    EXPECT_EQ(log->count("[CLI --mods] path not found, skipping: " + missing), 1);
    // The summary counts the jars that were found, 2, and not the 4 paths that were passed in.
    EXPECT_EQ(log->count("[CLI --mods] 2 local mod(s) referenced: "), 1);

    // Nothing usable: an empty list and no summary line.
    log->clear();
    const auto none = pc::resolve_local_mod_paths({missing});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_FALSE(log->has("local mod(s) referenced"));
}

constexpr const char* kSteve = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

// Both expiry times lie in 2099, so neither has passed when the tests run. The launches in these
// tests name no account, so the stored one has to be found without being asked for.
state::Credentials steve() {
    state::Credentials c;
    c.id = *base::Uuid::parse(kSteve);
    c.username = "Steve";
    c.access_token = "mc-token-steve";
    c.refresh_token = "refresh-steve";
    c.expires = *utils::parse_rfc3339("2099-01-01T00:00:00Z");
    c.mc_access_token_expires = *utils::parse_rfc3339("2099-01-01T00:00:00Z");
    c.active = true;
    return c;
}

// A launcher with events recorded and the game metadata served by a loopback fake whose
// version list answers after `stall` with an error, so every launch task fails there.
struct Launching : ::testing::Test {
    fakes::FakeServer server;
    // Optional so that start() can build it anew: emplace() destroys the launcher held so far
    // before it makes the next one, and TearDown can drop it at a chosen moment.
    std::optional<profile_test::Launcher> launcher;
    // The fixture owns the sink together with the launchers it is given to, so events stay
    // readable after start() has replaced a launcher, and those of the earlier one still count.
    std::shared_ptr<fakes::RecordingSink> events = std::make_shared<fakes::RecordingSink>();
    state_test::ScopedCapture log;

    // Tests that must look at the launch while it runs call start() again with a longer stall.
    void SetUp() override { start(std::chrono::milliseconds(0)); }
    void TearDown() override {
        // The launcher goes while the fake's address is still set. The endpoint override is static
        // and would outlast the fixture, so it is cleared afterwards for the next test.
        launcher.reset();
        utils::Endpoints::reset();
    }
    // The route and the endpoint are set before the launcher exists, so it meets the fake from its
    // first request. The sink comes last, which means nothing sent during construction is
    // recorded. A second call gives a launcher without the accounts and profiles of the first, so
    // callers sign in and create again.
    void start(std::chrono::milliseconds stall) {
        fakes::Response r = fakes::Response::status_only(404);
        // The stall is the time a launch task waits for the version list, and with it the time in
        // which a test can still see the launching mark.
        r.stall = stall;
        server.route("GET", "/mc/game/version_manifest.json", r);
        utils::Endpoints::set("mojang_meta", server.base_url());
        launcher.emplace();
        launcher->state().event_state->set_sink(events);
    }
    // A failing ASSERT leaves this method only; the calling test goes on with the failure
    // recorded.
    void sign_in() { ASSERT_TRUE(launcher->state().minecraft_account_manager->update_or_insert(steve())); }

    // Goes through the command as the UI would. The command answers with the new id as text, and
    // the profile is then read back from the manager, so the returned value is the stored one. A
    // group is added by a second update. The checks are EXPECT because ASSERT can't be used in a
    // function that returns a value.
    Profile create(const std::string& name, std::optional<std::string> group = std::nullopt) {
        json args{{"params", {{"name", name}, {"game_version", "1.20.1"}, {"loader", "vanilla"}}}};
        auto r = profile_test::plain(pc::create_profile(args));
        EXPECT_TRUE(r) << (r ? "" : r.error().message());
        Profile p = *launcher->manager().get_profile(*base::Uuid::parse(r->get<std::string>()));
        if (group) {
            p.group = group;
            EXPECT_TRUE(launcher->manager().update_profile(p.id, p));
        }
        return p;
    }
    // Asks the command and not the process manager, so the key name and the answer's type are
    // tested as well. A failed query is recorded and counts as not launching.
    bool launching(const base::Uuid& id) {
        auto r = pc::is_profile_launching(json{{"profileId", id.to_string()}});
        EXPECT_TRUE(r);
        return r && r->get<bool>();
    }
    // The recorded "state_event" payloads of one event type.
    std::vector<json> of_type(const std::string& type) const {
        std::vector<json> out;
        for (const auto& e : events->events()) {
            auto j = json::parse(e.json);
            // The event name is compared first, so event_type is looked up only in "state_event"
            // payloads.
            if (e.event == "state_event" && j["event_type"] == type) out.push_back(std::move(j));
        }
        return out;
    }
    // Waits (real time, bounded) until the profile's launch task has removed its mark.
    bool settles(const base::Uuid& id) {
        // 1000 rounds of 10 ms give the task about ten seconds. The answer is also true when no
        // mark was ever set, so a caller has to check launching() beforehand.
        for (int i = 0; i < 1000; ++i) {
            if (!launcher->state().process_manager->has_launching_process(id)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Waits (real time, bounded) for the outcome the task sends after removing its mark: an
    // "error" or "launch_successful" event about the profile. The task ends with it.
    bool outcome_sent(const base::Uuid& id) {
        // Waiting for the mark alone would be too early for a test that counts events, because the
        // outcome follows the mark's removal. Launches that send no events would run into the
        // ten-second limit here; they use settles() or the log.
        for (int i = 0; i < 1000; ++i) {
            for (const char* type : {"error", "launch_successful"})
                for (const auto& e : of_type(type))
                    if (e["target_id"] == id.to_string()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

// Both failures come from the command itself. No task is started, so there is no mark to clear and
// no error event to wait for.
TEST_F(Launching, UnknownProfileOrAccountFailsBeforeAnyTask) {
    const auto unknown = base::Uuid::new_v4();
    auto r = pc::launch_profile(json{{"id", unknown.to_string()}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Other error: No profile or standard version found with ID " + unknown.to_string());
    EXPECT_FALSE(launching(unknown));

    // No account: the profile's last-played time is stored before the account is resolved;
    // the configuration keeps its last profile when told to.
    const Profile p = create("Main");
    // The order matters: the pass with false sets the configuration's last profile to p. Were it
    // first, the value would already be p before the pass with true, and the comparison would hold
    // even if the flag were ignored.
    for (const bool skip : {true, false}) {
        SCOPED_TRACE(skip);
        const auto before = launcher->state().config_manager->get_config().last_played_profile;
        auto no_account = pc::launch_profile(json{{"id", p.id.to_string()}, {"skipLastPlayedUpdate", skip}});
        ASSERT_FALSE(no_account);
        EXPECT_EQ(no_account.error().kind(), ErrorKind::NoCredentialsError);
        EXPECT_EQ(no_account.error().message(), "User is not logged in, no credentials available!");
        EXPECT_FALSE(launching(p.id));
        // Expected in both passes: skipLastPlayedUpdate holds back the configuration's last
        // profile, not the time kept in the profile.
        EXPECT_TRUE(launcher->manager().get_profile(p.id)->last_played.has_value());
        const auto after = launcher->state().config_manager->get_config().last_played_profile;
        if (skip) EXPECT_EQ(after, before);
        else EXPECT_EQ(after, p.id);
    }
    EXPECT_EQ(events->size(), 0u);
}

TEST_F(Launching, AFailingPipelineSendsOneErrorAndClearsTheMark) {
    // The version list now takes 300 ms to fail, which leaves time to see the mark below; with no
    // stall the task could be finished before the test looks.
    start(std::chrono::milliseconds(300));
    sign_in();
    const Profile p = create("Main");
    auto r = pc::launch_profile(json{{"id", p.id.to_string()}, {"quickPlayMultiplayer", "host"}});
    ASSERT_TRUE(r) << r.error().message();
    // The command answers null as soon as the task is under way. How the launch ends is told by
    // events alone.
    EXPECT_TRUE(r->is_null());
    EXPECT_TRUE(launching(p.id));
    // The mark goes first, then the outcome is sent.
    ASSERT_TRUE(outcome_sent(p.id));
    // No waiting is needed here, since the event seen above is sent after the mark has gone.
    EXPECT_FALSE(launching(p.id));
    const auto errors = of_type("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["target_id"], p.id.to_string());
    EXPECT_EQ(errors[0]["message"], errors[0]["error"]);
    EXPECT_TRUE(errors[0]["progress"].is_null());
    EXPECT_TRUE(of_type("launch_successful").empty());
    EXPECT_EQ(log->count("Launching profile " + p.id.to_string() + " with Quick Play multiplayer: host"), 1);
}

TEST_F(Launching, AbortCancelsTheTaskQuietly) {
    // Long enough for both abort calls to be made while the task still waits for the version list.
    start(std::chrono::milliseconds(600));
    sign_in();
    const Profile p = create("Main");
    ASSERT_TRUE(pc::launch_profile(json{{"id", p.id.to_string()}}));
    ASSERT_TRUE(pc::abort_profile_launch(json{{"profileId", p.id.to_string()}}));
    // The abort takes the mark away itself and doesn't leave that to the task, which is still
    // waiting. The second abort therefore finds nothing and fails.
    EXPECT_FALSE(launching(p.id));
    auto again = pc::abort_profile_launch(json{{"profileId", p.id.to_string()}});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "Other error: No active launch process found for profile ID: " + p.id.to_string());
    // The stalled answer arrives and the cancelled run ends at its next step, sending nothing.
    for (int i = 0; i < 300 && server.requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The request has been seen by now and is answered after 600 ms, so 900 ms leave about 300 ms
    // in which a run that ignored the abort would send its error.
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    const auto aborted = of_type("launching_minecraft");
    // The single event is the abort's own message, with the type "launching_minecraft" and a
    // progress of 0.
    ASSERT_EQ(aborted.size(), 1u);
    EXPECT_EQ(aborted[0]["message"], "Launch process wurde abgebrochen");
    EXPECT_EQ(aborted[0]["error"], "Der Launch-Prozess wurde manuell abgebrochen");
    EXPECT_EQ(aborted[0]["progress"], 0.0);
    EXPECT_TRUE(of_type("error").empty());
    EXPECT_TRUE(of_type("launch_successful").empty());
}

// First the lookup by name or id, then the overrides on a copy, and last the launch command that
// joins the two. Names must match exactly and aren't unique, which is why two profiles called
// "Twin" can be created and the name then refused.
TEST_F(Launching, ProfileReferencesAndOverrides) {
    sign_in();
    const Profile a = create("Twin", "alpha");
    const Profile b = create("Twin");
    const Profile solo = create("Solo");

    struct Case {
        const char* name;
        std::string ref;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"two of one name", "Twin",
         "Other error: Profile name 'Twin' is ambiguous (2 matches). Use the UUID instead:\n"},
        {"letter case differs", "solo", "Other error: No profile matches 'solo' (try the UUID)"},
        {"unknown UUID", base::Uuid::new_v4().to_string(), "Profile not found: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = pc::resolve_profile_ref(c.ref);
        ASSERT_FALSE(r);
        // Only the start is compared, because the messages go on with ids that are new in each
        // run.
        EXPECT_TRUE(r.error().message().starts_with(c.error)) << r.error().message();
    }
    // The refusal lists every match on a line of its own with its id and group, so the user can
    // tell the two apart and pick one.
    const std::string ambiguous = pc::resolve_profile_ref("Twin").error().message();
    EXPECT_NE(ambiguous.find("\n  " + a.id.to_string() + " (group: alpha)"), std::string::npos) << ambiguous;
    EXPECT_NE(ambiguous.find("\n  " + b.id.to_string() + " (group: <no group>)"), std::string::npos) << ambiguous;
    EXPECT_EQ(pc::resolve_profile_ref("Solo")->id, solo.id);
    // Text that is a UUID is looked up as an id. That is also why the unknown one above is
    // answered with "Profile not found" and not with the hint to try the UUID.
    EXPECT_EQ(pc::resolve_profile_ref(solo.id.to_string())->id, solo.id);

    Profile copy = solo;
    // The values are game version, loader, loader version and pack. The loader is read without
    // regard to case, unlike a profile name: "FABRIC" becomes ModLoader::Fabric.
    ASSERT_TRUE(pc::apply_overrides(copy, {"1.21.4", "FABRIC", "0.16.0", "tandel-prod"}));
    EXPECT_EQ(copy.game_version, "1.21.4");
    EXPECT_EQ(copy.loader, ModLoader::Fabric);
    EXPECT_EQ(copy.loader_version, "0.16.0");
    EXPECT_EQ(copy.selected_tandel_pack_id, "tandel-prod");
    auto bad = pc::apply_overrides(copy, {std::nullopt, "fabrik", std::nullopt, std::nullopt});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "Other error: Invalid loader: 'fabrik'");

    // The command: by exact name with overrides; the mark is there while the task runs and the
    // stored profile stays as it was.
    auto bad_loader = pc::launch_profile_with_overrides(
        json{{"profileRef", "Solo"}, {"overrides", {{"loader", "fabrik"}}}, {"localMods", json::array()}});
    ASSERT_FALSE(bad_loader);
    // The overrides are checked before the launch is marked, so a wrong loader leaves nothing to
    // clean up.
    EXPECT_FALSE(launching(solo.id));
    // A number where text is expected comes back as an error answer and not as an exception.
    auto wrong_shape = pc::launch_profile_with_overrides(
        json{{"profileRef", "Solo"}, {"overrides", {{"loader", 5}}}, {"localMods", json::array()}});
    ASSERT_FALSE(wrong_shape);

    // This launcher replaces the first one with its profiles, so "Solo" is created again and is
    // the only profile of that name. The 400 ms keep the mark visible for the check after the
    // launch.
    start(std::chrono::milliseconds(400));
    sign_in();
    const Profile fresh = create("Solo");
    const Profile stored = *launcher->manager().get_profile(fresh.id);
    auto r = pc::launch_profile_with_overrides(json{{"profileRef", "Solo"},
                                                    {"overrides", {{"game_version", "1.21.4"}, {"loader", "Fabric"}}},
                                                    {"localMods", json::array({"/nowhere/x.jar"})},
                                                    {"jvmArgs", json::array({"-Dtdx.test=1"})}});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(launching(fresh.id));
    ASSERT_TRUE(settles(fresh.id));
    // The launch ran with 1.21.4 and Fabric while the record still says 1.20.1 and vanilla:
    // overrides must work on a copy and not be saved.
    EXPECT_EQ(*launcher->manager().get_profile(fresh.id), stored);
    // The line shows the values after the overrides were applied, with None for those that neither
    // the profile nor the caller has set.
    EXPECT_EQ(log->count("[CLI launch] profile='Solo' id=" + fresh.id.to_string() +
                         " mc=1.21.4 loader=Fabric loader_version=None pack=None quick_play_sp=None quick_play_mp=None "
                         "jvm_args=[\"-Dtdx.test=1\"]"),
              1);
    EXPECT_EQ(log->count("[CLI --mods] path not found, skipping: /nowhere/x.jar"), 1);
    // settles() only says that the mark is gone; the log line may follow a little later, so it is
    // polled for up to about 3 seconds.
    for (int i = 0; i < 300 && !log->has("[CLI launch] install_minecraft_version failed for " + fresh.id.to_string()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(log->has("[CLI launch] install_minecraft_version failed for " + fresh.id.to_string()));
    // Unlike launch_profile, this command reports a failed launch in the log and sends no event.
    // The sink also served the first launcher, so the count covers the whole test.
    EXPECT_EQ(events->size(), 0u);
}

TEST_F(Launching, ThrowAwayInstancesLiveInMemoryOnly) {
    start(std::chrono::milliseconds(300));
    auto no_account = pc::launch_temp_profile(json{{"args", {{"game_version", "1.20.1"}, {"loader", "vanilla"}}}});
    ASSERT_FALSE(no_account);
    EXPECT_EQ(no_account.error().kind(), ErrorKind::NoCredentialsError);
    EXPECT_TRUE(launcher->manager().transient_ids().empty());  // nothing registered yet
    // Still signed out, yet the answer is about the loader: it is checked before the account is
    // looked for.
    auto bad = pc::launch_temp_profile(json{{"args", {{"game_version", "1.20.1"}, {"loader", "bogus"}}}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "Other error: Invalid loader: 'bogus'");
    auto missing = pc::launch_temp_profile(json{{"args", {{"loader", "vanilla"}}}});
    ASSERT_FALSE(missing);

    sign_in();
    struct Case {
        const char* name;
        json args;
        std::optional<std::string> want_name;  // none: "temp-" and the id's first 8 characters
    };
    // A missing name and an empty one differ. Without a name, an id that starts with "0a1b2c3d-"
    // gives "temp-0a1b2c3d"; an empty name is kept as given.
    const std::vector<Case> cases = {
        {"default name", {{"game_version", "1.20.1"}, {"loader", "Fabric"}}, std::nullopt},
        {"empty name stays empty", {{"game_version", "1.20.1"}, {"loader", "vanilla"}, {"name", ""}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The new instance is found by comparing the transient ids before and after the call. The
        // size check makes sure that exactly one was added, so the loop below can't be left with a
        // choice.
        const auto before = launcher->manager().transient_ids();
        ASSERT_TRUE(pc::launch_temp_profile(json{{"args", c.args}}));
        const auto after = launcher->manager().transient_ids();
        ASSERT_EQ(after.size(), before.size() + 1);
        base::Uuid id;
        for (const auto& x : after)
            if (!before.contains(x)) id = x;
        // A throw-away launch sets no launching mark, even while its task waits for the version
        // list, so the end of the task has to be read from the log.
        EXPECT_FALSE(launching(id));
        const auto p = launcher->manager().get_profile(id);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->path, "tandelclient/temp/" + id.to_string());
        EXPECT_EQ(p->name, c.want_name ? *c.want_name : "temp-" + id.to_string().substr(0, 8));
        EXPECT_EQ(p->description, "Temporary throwaway instance (CLI)");
        for (int i = 0; i < 300 && !log->has("[CLI temp] install_minecraft_version failed for " + id.to_string()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(log->has("[CLI temp] install_minecraft_version failed for " + id.to_string()));
    }
    EXPECT_EQ(events->size(), 0u);
}

}  // namespace
