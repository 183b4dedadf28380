// The companion client end to end: a profile whose "game" is "vantor" launched through the
// real command installs the release from the fake launcher API, prepares it with the script
// preparer, starts the script client as a managed process and logs the summary; the client's
// exit is reported like a game's.

#include <gtest/gtest.h>

#include "commands/profile_launch_command.hpp"
#include "e2e_world.hpp"
#include "minecraft/vantor/vantor_world.hpp"
#include "tandel_logging/log.hpp"

namespace e2e {
namespace {

namespace pl = commands::profile_command;

TEST(VantorEndToEnd, ACompanionProfileInstallsPreparesStartsAndExits) {
    World& w = world();
    const std::string zip = vantor_test::release_zip();
    const std::string package = "/vantor/packages/3.1.zip";
    w.server->route("GET", package, fakes::Response::bytes(zip));
    // The top-level url, hash and size cannot lead to an install: the host lies under the reserved
    // .invalid domain and the size is 1. The launch can succeed only by taking the linux-x86_64
    // entry, whose hash and size are computed from the zip served above.
    w.server->route("GET", "/vantor/launcher/orvel.json",
                    fakes::Response::json(nlohmann::json{{"version", "3.1"},
                                                         {"vantor", "e2e"},
                                                         {"url", "https://windows.invalid/p.zip"},
                                                         {"sha256", "00"},
                                                         {"size", 1},
                                                         {"platforms",
                                                          {{"linux-x86_64",
                                                            {{"url", w.server->url(package)},
                                                             {"sha256", utils::hash_utils::calculate_sha256_from_bytes(zip)},
                                                             {"size", zip.size()}}}}}}
                                              .dump()));
    // Has to be set before the launch, and is a named object so that it lives until the test ends.
    fakes::ScopedEnv api("RIVEDOVUZOD_LAUNCHER_API", w.server->url("/vantor/launcher"));

    Profile p = make_profile("E2E Vantor");
    // This entry makes it a companion profile. It is saved before the launch because the launch
    // command receives only the profile id.
    p.extra["game"] = "vantor";
    ASSERT_TRUE(w.st->profile_manager->update_profile(p.id, p));
    // Taken before the launch, so that the wait below looks for a newer outcome and a quick one is
    // not missed.
    const std::size_t before = outcome_count(p.id);
    ASSERT_TRUE(pl::launch_profile({{"id", p.id.to_string()}}));
    const auto outcome = wait_outcome(p.id, before);
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->type, "launch_successful") << outcome->message;

    const auto game = wait_game(p.id);
    ASSERT_TRUE(game);
    EXPECT_EQ(game->record.modloader, "vantor");
    EXPECT_EQ(game->record.account_uuid, w.account.id.to_string());
    const fs::path instance = instance_dir(p.id);
    // The done file marks the client's records as written. Only then is the client let go through
    // client-release, and its files are read after its exit.
    ASSERT_TRUE(wait_until([&] { return fs::exists(instance / "client-record.done"); }));
    state_test::write_file(instance / "client-release", "");
    ASSERT_TRUE(wait_exit(*game));

    const fs::path release = w.meta() / "vantor" / "3.1";
    EXPECT_TRUE(fs::exists(instance / "client-record.done"));
    const std::string args = state_test::read_file(instance / "client-record.args");
    // The whole argument list is compared, one argument per line, so an additional argument fails
    // too. The resources folder lies inside the release under the game version, and the instance
    // folder serves as both game folder and home. The session appears only as a flag, since its
    // content goes through standard input.
    EXPECT_EQ(args, fmt::format("--resources\n{}\n--game-dir\n{}\n--home\n{}\n--session-stdin\n",
                                (release / ".local" / "vantor-client" / kVersion).string(), instance.string(), instance.string()));
    const std::string input = state_test::read_file(instance / "client-record.input");
    // The session carries the account id in its simple form, while the process record above holds
    // the to_string form.
    EXPECT_EQ(nlohmann::json::parse(input)["uuid"], w.account.id.to_simple_string());
    EXPECT_EQ(state_test::read_file(instance / "client-record.telemetry"), "off");
    // Presence is on in this world: the client leaves it to the launcher.
    EXPECT_EQ(state_test::read_file(instance / "vantor-extras.txt"), "discordPresence:false\n");
    EXPECT_TRUE(fs::exists(instance / "config" / "quorvane.json"));

    // Lines still buffered in the logger would be missing from the file read next.
    if (auto logger = tandel_logging::current_logger()) logger->flush();
    const std::string log = state_test::read_file(w.launcher_log());
    // The match stops after "ready in" because the time that follows differs from run to run.
    EXPECT_NE(log.find(fmt::format("[Launch] {} {}/vantor ready in", p.name, kVersion)), std::string::npos);
    EXPECT_EQ(log.find(w.account.access_token), std::string::npos) << "the session stays out of the log";
}

}  // namespace
}  // namespace e2e
