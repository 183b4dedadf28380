// The launch commands end to end: aborting a launch that waits for a download, a spawn that
// fails, a one-off launch with overrides and a throw-away instance.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include "commands/profile_launch_command.hpp"
#include "e2e_world.hpp"
#include "tandel_logging/log.hpp"

namespace e2e {
namespace {

namespace pl = commands::profile_command;
using namespace std::chrono_literals;

// One relative path used in three places that must agree: the key into the fixture's
// `library_files`, the tail of the server route, and the installed file's place under "libraries"
// in the game-data folder.
constexpr const char* kLibrary = "com/example/lib/1.0/lib-1.0.jar";

// The world outlives each test, so a route changed here would reach the following tests. gtest
// runs TearDown after a failed ASSERT as well, so a test that stops halfway still hands back the
// normal routes. Only the server is reset: a test that alters installed files has to put them back
// itself.
struct LaunchCommands : ::testing::Test {
    World& w = world();
    void TearDown() override {
        // Whatever a test changed on the server, the next one gets the plain fixture.
        w.game->serve();
    }
};

// The launch is held inside a download by a slow answer, aborted there, and then watched past the
// moment the answer arrives, so that a task which merely looked stopped would still show itself
// through an event or a process.
TEST_F(LaunchCommands, AbortDuringADelayedLibraryEndsTheLaunchQuietly) {
    const auto p = make_profile("Abort");
    // The library must be fetched (again), and its answer takes a while.
    std::error_code ec;
    // The error_code overload keeps a missing file from throwing, which is the normal case when
    // this test runs first and nothing is installed yet.
    fs::remove(w.meta() / "libraries" / kLibrary, ec);
    auto slow = fakes::Response::bytes(w.game->library_files.at(kLibrary));
    slow.stall = 1500ms;
    // The slow route has to be in place before the launch command, and the request list is emptied
    // after it. Otherwise a library request left by an earlier cold install would satisfy the wait
    // below at once, and the abort could come before the download.
    w.server->route("GET", std::string("/libraries/") + kLibrary, slow);
    w.server->clear_requests();

    auto answer = pl::launch_profile({{"id", p.id.to_string()}});
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_TRUE(answer->is_null());
    // The recorded request proves that the task has reached the download. The 1500 ms stall is
    // then the time left for checking the launching state and aborting.
    ASSERT_TRUE(wait_until([&] { return !w.server->requests_to(std::string("/libraries/") + kLibrary).empty(); }));
    EXPECT_TRUE(launching(p.id));

    auto aborted = pl::abort_profile_launch({{"profileId", p.id.to_string()}});
    ASSERT_TRUE(aborted) << aborted.error().message();
    // Checked without waiting, so the abort must have dropped the launching mark by the time it
    // returns.
    EXPECT_FALSE(launching(p.id));
    // Long enough for the delayed answer and whatever the task would have done after it.
    std::this_thread::sleep_for(2500ms);

    // The pause of 2500 ms outlasts the 1500 ms stall by about a second, so these counts are
    // final. An abort reports itself as a "launching_minecraft" event with progress 0.0 and an
    // error text, not as an "error" event, which is why that list must stay empty.
    const auto ends = events_for(p.id.to_string(), "launching_minecraft");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].message, "Launch process wurde abgebrochen");
    EXPECT_EQ(ends[0].progress, 0.0);
    EXPECT_EQ(ends[0].error, "Der Launch-Prozess wurde manuell abgebrochen");
    EXPECT_TRUE(events_for(p.id.to_string(), "error").empty());
    EXPECT_TRUE(events_for(p.id.to_string(), "launch_successful").empty());
    EXPECT_TRUE(w.st->process_manager->get_process_metadata_by_profile(p.id).empty());

    // With the task gone, a second abort is refused instead of being accepted silently, and it
    // adds the profile id to its message.
    auto again = pl::abort_profile_launch({{"profileId", p.id.to_string()}});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "Other error: No active launch process found for profile ID: " + p.id.to_string());
}

TEST_F(LaunchCommands, ASpawnFailureSendsOneErrorAndLeavesNothing) {
    const auto p = make_profile("Spawn Fail");
    // Installs the runtime (or finds it), then breaks it for one launch.
    auto first = launch_and_wait(p.id);
    ASSERT_TRUE(first && first->type == "launch_successful") << (first ? first->message : "");
    auto game = wait_game(p.id);
    ASSERT_TRUE(game && wait_exit(*game));
    // The process record can outlast the exit event. Without this wait, the check for no processes
    // at the end could find the first run's record and blame the failed spawn.
    ASSERT_TRUE(wait_until([&] { return w.st->process_manager->get_process_metadata_by_profile(p.id).empty(); }));

    const fs::path java = w.runtime_java();
    // The managed runtime is shared by the whole process, so its java script must come back even
    // when an ASSERT leaves the test early; the destructor does that. The original text is read
    // while `restore` is initialised, so this has to stay ahead of the write that breaks the file.
    struct Restore {
        fs::path path;
        std::string text;
        ~Restore() { state_test::write_file(path, text); }
    } restore{java, state_test::read_file(java)};
    // The file remains, but its first line names an interpreter that does not exist, so starting
    // the process fails rather than the search for the runtime.
    state_test::write_file(java, "#!/nonexistent/interpreter\n");
    // Counted before the second launch so that exactly one new error is proved: a failure reported
    // twice would give `errors_before + 2`.
    const std::size_t errors_before = events_for(p.id.to_string(), "error").size();

    auto outcome = launch_and_wait(p.id);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->type, "error");
    const auto errors = events_for(p.id.to_string(), "error");
    ASSERT_EQ(errors.size(), errors_before + 1);
    EXPECT_TRUE(errors.back().message.starts_with("Process spawn failed: ")) << errors.back().message;
    EXPECT_EQ(errors.back().error, errors.back().message);
    EXPECT_TRUE(w.st->process_manager->get_process_metadata_by_profile(p.id).empty());
    EXPECT_FALSE(launching(p.id));
}

TEST_F(LaunchCommands, OverridesApplyToOneLaunchOnly) {
    const auto p = make_profile("Override");
    // The profile id in the folder name keeps this folder apart from those of other tests. It
    // holds one file with an upper-case extension, and the launch is also given a path that does
    // not exist; the log must then count 1 mod, so "extra.JAR" is accepted and "missing.jar"
    // skipped.
    const fs::path mods = w.dir / ("local-mods-" + p.id.to_string());
    state_test::write_file(mods / "extra.JAR", "a local mod");

    auto answer = pl::launch_profile_with_overrides(nlohmann::json{{"profileRef", p.name},
                                                    {"overrides", {{"game_version", kOtherVersion}}},
                                                    {"quickPlaySingleplayer", nullptr},
                                                    {"quickPlayMultiplayer", nullptr},
                                                    {"localMods", {mods.string(), (mods / "missing.jar").string()}},
                                                    {"account", nullptr},
                                                    {"jvmArgs", {"-Dtdx.e2e=1"}}});
    ASSERT_TRUE(answer) << answer.error().message();
    // A launch with overrides is "launching" until its game has started.
    EXPECT_TRUE(launching(p.id));
    auto game = wait_game(p.id);
    ASSERT_TRUE(game);
    // A one-off launch sends no outcome event to wait for, so the end of the launching state is
    // polled.
    EXPECT_TRUE(wait_until([&] { return !launching(p.id); }));
    EXPECT_EQ(game->record.minecraft_version, kOtherVersion);
    ASSERT_TRUE(wait_exit(*game));
    const auto props = game->props();
    // The fallback text makes a missing property fail as a readable comparison, where `at` alone
    // would throw.
    EXPECT_EQ(props.count("tdx.e2e") ? props.at("tdx.e2e") : "<absent>", "1") << game->output();
    EXPECT_EQ(props.at("java.library.path"), (w.meta() / "natives" / kOtherVersion).string());

    // Compared with `p`, taken before the launch: the version override must not be stored, and a
    // one-off launch does not count as playing the profile.
    const auto stored = *w.st->profile_manager->get_profile(p.id);
    EXPECT_EQ(stored.game_version, kVersion);
    EXPECT_EQ(stored.last_played, p.last_played);
    EXPECT_EQ(stored.settings, p.settings);
    // No event goes to the UI for a one-off launch.
    EXPECT_TRUE(events_for(p.id.to_string(), "launch_successful").empty());
    // The log is read straight from disk, so lines still held by the logger must be written out
    // first.
    if (auto logger = tandel_logging::current_logger()) logger->flush();
    const std::string log = state_test::read_file(w.launcher_log());
    EXPECT_NE(log.find("[CLI --mods] path not found, skipping: " + (mods / "missing.jar").string()), std::string::npos);
    EXPECT_NE(log.find("[CLI --mods] 1 local mod(s) referenced: "), std::string::npos);
}

TEST_F(LaunchCommands, ATempProfileRunsInItsOwnFolderAndIsNeverLaunching) {
    // The test takes no id from the command's answer. It finds the new profile and process by
    // comparing against the ids that existed before the launch.
    std::set<base::Uuid> before;
    for (const auto& r : w.st->process_manager->list_processes()) before.insert(r.id);
    auto profiles_before = w.st->profile_manager->list_profiles();
    ASSERT_TRUE(profiles_before);
    std::set<base::Uuid> known;
    for (const auto& p : *profiles_before) known.insert(p.id);
    auto answer = pl::launch_temp_profile(nlohmann::json{{"args", {{"game_version", kVersion}, {"loader", "vanilla"},
                                                      {"local_mods", nlohmann::json::array()},
                                                      {"jvm_args", {"-Dtdx.temp=1"}}}}});
    ASSERT_TRUE(answer) << answer.error().message();
    // The throw-away profile is registered before its launch starts, and is never "launching"
    // while the launch runs.
    std::optional<base::Uuid> temp_id;
    auto profiles_after = w.st->profile_manager->list_profiles();
    ASSERT_TRUE(profiles_after);
    for (const auto& p : *profiles_after)
        if (!known.contains(p.id)) temp_id = p.id;
    ASSERT_TRUE(temp_id);
    std::optional<state::ProcessMetadata> record;
    bool ever_launching = false;
    // Each poll also samples the launching state. Sampling can miss a short spell between two
    // polls, so the launcher log is searched at the end as well.
    ASSERT_TRUE(wait_until([&] {
        ever_launching = ever_launching || launching(*temp_id);
        for (const auto& r : w.st->process_manager->list_processes())
            if (!before.contains(r.id) && r.profile_id == *temp_id) record = r;
        return record.has_value();
    }, 90s));
    EXPECT_FALSE(ever_launching);
    const auto id = record->profile_id;
    // The name takes the first eight characters of the id: a profile
    // 1b4e28ba-2fa1-11d2-883f-0016d3cca427 would be called "temp-1b4e28ba".
    EXPECT_EQ(record->profile_name, "temp-" + id.to_string().substr(0, 8));
    auto game = wait_game(id);
    ASSERT_TRUE(game);
    ASSERT_TRUE(wait_exit(*game));
    const auto props = game->props();
    EXPECT_EQ(props.at("tdx.temp"), "1");
    // The game reports an absolute folder while the profile stores a relative path, so only the
    // tail is compared here.
    EXPECT_TRUE(props.at("user.dir").ends_with("tandelclient/temp/" + id.to_string())) << props.at("user.dir");
    const auto profile = w.st->profile_manager->get_profile(id);
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->path, "tandelclient/temp/" + id.to_string());
    // Never marked as launching.
    if (auto logger = tandel_logging::current_logger()) logger->flush();
    EXPECT_EQ(state_test::read_file(w.launcher_log()).find("Adding launching task for profile ID: " + id.to_string()),
              std::string::npos);
}

TEST_F(LaunchCommands, BadInputIsRefusedBeforeAnyTaskStarts) {
    const auto p = make_profile("Bad Input");
    const auto unknown = base::Uuid::new_v4();
    const std::size_t processes = w.st->process_manager->list_processes().size();
    // Starts from arguments that are valid for the stored profile and replaces whole top-level
    // keys, so each case differs from a good call in one point. A changed "overrides" takes the
    // place of the empty object and is not merged into it.
    auto overrides = [&](nlohmann::json change) {
        nlohmann::json args = {{"profileRef", p.name}, {"overrides", nlohmann::json::object()}, {"localMods", nlohmann::json::array()}};
        args.update(change);
        return pl::launch_profile_with_overrides(args);
    };
    struct Case {
        const char* what;
        std::function<Result<nlohmann::json>()> run;
        std::string message;
    };
    // Every refusal must come back in the command's own answer, with the rejected value spelled as
    // it was given: 'Bogus' and 'bogus' both keep their case. The account list in one message
    // relies on the world having a single account.
    const std::vector<Case> cases = {
        {"unknown profile", [&] { return pl::launch_profile(nlohmann::json{{"id", unknown.to_string()}}); },
         "Other error: No profile or standard version found with ID " + unknown.to_string()},
        {"unknown name", [&] { return overrides({{"profileRef", "bad input"}}); },
         "Other error: No profile matches 'bad input' (try the UUID)"},
        {"unknown loader", [&] { return overrides({{"overrides", {{"loader", "Bogus"}}}}); },
         "Other error: Invalid loader: 'Bogus'"},
        {"unknown account name", [&] { return overrides({{"account", "Nobody"}}); },
         "Other error: No account named 'Nobody'. Available: E2ePlayer"},
        {"unknown account id", [&] { return overrides({{"account", unknown.to_string()}}); },
         "Other error: No account with UUID '" + unknown.to_string() + "'"},
        {"temp with an unknown loader",
         [&] { return pl::launch_temp_profile(nlohmann::json{{"args", {{"game_version", kVersion}, {"loader", "bogus"}}}}); },
         "Other error: Invalid loader: 'bogus'"},
    };
    // The ASSERT has to precede the message check, because a result that succeeded has no error to
    // read.
    for (const auto& c : cases) {
        auto r = c.run();
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().message(), c.message) << c.what;
    }
    // Checked once after all cases, so a task started by any of them for either id would show up
    // as an event, a launching mark or an extra process.
    EXPECT_FALSE(launching(p.id));
    EXPECT_TRUE(events_for(p.id.to_string()).empty());
    EXPECT_TRUE(events_for(unknown.to_string()).empty());
    EXPECT_EQ(w.st->process_manager->list_processes().size(), processes);
    EXPECT_EQ(w.st->profile_manager->get_profile(p.id)->game_version, kVersion);
}

}  // namespace
}  // namespace e2e
