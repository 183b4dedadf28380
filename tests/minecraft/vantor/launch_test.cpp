// The companion client's launch on a real process manager: the command line, environment,
// working folder and standard input the client gets, the process record, the extras file, and
// the steps that may fail without stopping the start.

#include <gtest/gtest.h>

#include "commands/zarvo_wardrobe_command.hpp"
#include "minecraft/vantor/launch.hpp"
#include "minecraft/vantor/vantor_world.hpp"
#include "state/processes/discord_state.hpp"
#include "utils/file_utils.hpp"

namespace {

namespace vl = minecraft::vantor::launch;
namespace fs = std::filesystem;
using vantor_test::VantorWorld;

// Written with hyphens, as the process record keeps it; the session on standard input carries the
// same id without them.
constexpr const char* kCompanionPlayer = "0f8fad5b-d9cb-469f-a165-70867728950e";
// A text that occurs nowhere else, so finding it in a log line or in the stored records can only
// mean that the token got there.
constexpr const char* kCompanionToken = "mc-access-token-that-must-stay-secret";
// 16 bytes long, which the download entry in LaunchWorld states as a plain number; the two have to
// change together.
const std::string kLaunchServerJar = "server jar bytes";

// A world from which a launch succeeds as it is: release, version JSON and server jar are served
// and the input is filled in. A test changes only the fields it is about before calling launch().
struct LaunchWorld : VantorWorld {
    LaunchWorld() {
        serve_release("2.0", vantor_test::release_zip());
        server.route("GET", "/versions/1.20.1.json", fakes::Response::json(R"({"id": "1.20.1"})"));
        server.route("GET", "/server.jar", fakes::Response::bytes(kLaunchServerJar));
        fs::create_directories(instance);
        input.profile.id = profile_id;
        input.profile.name = "Companion";
        input.version.id = "1.20.1";
        input.version.downloads.server = minecraft::dto::DownloadInfo{
            std::nullopt, utils::hash_utils::calculate_sha1_from_bytes(kLaunchServerJar), 16, server.url("/server.jar")};
        input.version_url = server.url("/versions/1.20.1.json");
        input.java = jdk / "bin" / "java";
        input.instance = instance;
        input.meta_dir = meta_dir();
    }
    // Lets the client end and waits until the process manager has seen it go.
    ~LaunchWorld() {
        // A derived destructor runs before its members and base are destroyed, so the process
        // manager and the instance folder still exist here. The wait keeps a client from outliving
        // the folder it works in.
        state_test::write_file(instance / "client-release", "");
        EXPECT_TRUE(state_test::eventually([&] { return st->process_manager->get_process_metadata_by_profile(profile_id).empty(); },
                                           std::chrono::seconds(30)));
    }
    // The id is dereferenced without a check, so the constant has to remain a valid UUID.
    state::Credentials account() const {
        state::Credentials c;
        c.id = *base::Uuid::parse(kCompanionPlayer);
        c.username = "Steve";
        c.access_token = kCompanionToken;
        return c;
    }
    // Launches and waits for the client to record what it got.
    ::testing::AssertionResult launch() {
        if (auto done = vl::launch(*st, input); !done) return ::testing::AssertionFailure() << done.error().message();
        // A successful launch returns while the client is still starting, so the records can be
        // read only after the done file appears. The client then keeps running until the
        // destructor lets it go, which is why process() still finds it.
        if (!state_test::eventually([&] { return fs::exists(instance / "client-record.done"); }, std::chrono::seconds(30)))
            return ::testing::AssertionFailure() << "the client did not run";
        return ::testing::AssertionSuccess();
    }
    // The client writes one argument per line, so the file can be split with the same function
    // that reads setting lines.
    std::vector<std::string> args() const { return vl::setting_lines(state_test::read_file(instance / "client-record.args")); }
    std::string record(const std::string& what) const { return state_test::read_file(instance / ("client-record." + what)); }
    // The arguments that come first in each launch here, in this order. Tests append what they
    // expect after them, and the command line check uses index 1 as the resources path.
    std::vector<std::string> base_args() const {
        const std::string resources = (companion_root() / "2.0" / ".local" / "vantor-client" / "1.20.1").string();
        return {"--resources", resources, "--game-dir", instance.string(), "--home", instance.string()};
    }
    // Expects exactly one process. The expectation does not end the test, so the empty case
    // returns a blank record instead of reading the front of an empty list.
    state::ProcessMetadata process() const {
        const auto all = st->process_manager->get_process_metadata_by_profile(profile_id);
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? state::ProcessMetadata{} : all.front();
    }

    fs::path instance = root.path() / "game" / "profiles" / "companion";
    vl::LaunchInput input;
};

// The session travels only through standard input, and the argument --session-stdin tells the
// client to read it. The log and the stored process records are then searched for the token.
TEST(VantorLaunch, WithAnAccountTheSessionGoesToStandardInputOnly) {
    LaunchWorld w;
    w.input.credentials = w.account();
    ASSERT_TRUE(w.launch());
    auto expected = w.base_args();
    expected.push_back("--session-stdin");
    EXPECT_EQ(w.args(), expected);
    // Compared byte for byte: the keys in alphabetical order, the uuid without hyphens and nothing
    // after the closing brace.
    EXPECT_EQ(w.record("input"), std::string(R"({"access_token":")") + kCompanionToken +
                                     R"(","name":"Steve","user_type":"msa","uuid":"0f8fad5bd9cb469fa16570867728950e"})");
    EXPECT_EQ(w.record("cwd"), w.instance.string() + "\n");
    EXPECT_EQ(w.record("telemetry"), "off");
    const auto p = w.process();
    EXPECT_EQ(p.account_uuid, kCompanionPlayer);
    EXPECT_EQ(p.account_name, "Steve");
    // The companion client is recorded as a modloader of its own name, without a modloader version
    // and with 0 MB as its memory limit.
    EXPECT_EQ(p.modloader, "vantor");
    EXPECT_EQ(p.minecraft_version, "1.20.1");
    EXPECT_EQ(p.profile_name, "Companion");
    EXPECT_EQ(p.memory_max_mb, 0u);
    EXPECT_FALSE(p.modloader_version);
    // The token is in no log line and no stored record.
    for (const auto& line : w.log->lines()) EXPECT_EQ(line.message.find(kCompanionToken), std::string::npos) << line.message;
    EXPECT_EQ(utils::file_utils::read_file_bytes(w.st->process_manager->path()).value_or("").find(kCompanionToken), std::string::npos);
    // The logged command line holds paths and no session data, as the session is not passed as an
    // argument.
    EXPECT_TRUE(w.log->has(fmt::format("[Vantor] Executing {} --resources {} --game-dir {}",
                                       (w.companion_root() / "2.0" / "vantor-client").string(), w.base_args()[1],
                                       w.instance.string())));
    // Preparing the resources reports under the same event name, so the start message is looked
    // for at the end. The list must not be empty before back() is called.
    const auto starting = w.events("launching_minecraft");
    ASSERT_FALSE(starting.empty());
    EXPECT_EQ(starting.back()["message"], "Starting RivedOvuzod Orvel...");
    EXPECT_DOUBLE_EQ(starting.back()["progress"].get<double>(), 0.95);
}

// Without credentials the argument --session-stdin is left out, so the client reads no session and
// leaves no record of its input. The process is still recorded, only without an account.
TEST(VantorLaunch, WithoutAnAccountTheClientStartsOffline) {
    LaunchWorld w;
    ASSERT_TRUE(w.launch());
    EXPECT_EQ(w.args(), w.base_args());
    EXPECT_FALSE(fs::exists(w.instance / "client-record.input"));
    EXPECT_TRUE(w.log->has("[Vantor] No account: starting offline"));
    const auto p = w.process();
    EXPECT_FALSE(p.account_uuid);
    EXPECT_FALSE(p.account_name);
}

// With both targets set only the singleplayer world is passed on; the server address is dropped
// and not added as a second option.
TEST(VantorLaunch, QuickPlaySingleplayerWinsOverMultiplayer) {
    struct Case {
        std::optional<std::string> single, multi;
        std::vector<std::string> tail;
    };
    const std::vector<Case> cases = {
        {"World", "mc.example:25565", {"--quickPlaySingleplayer", "World"}},
        {std::nullopt, "mc.example:25565", {"--quickPlayMultiplayer", "mc.example:25565"}},
        {"World", std::nullopt, {"--quickPlaySingleplayer", "World"}},
    };
    for (const auto& c : cases) {
        // A world for each case, because its destructor ends the client before the next one
        // starts.
        LaunchWorld w;
        w.input.quick_play_singleplayer = c.single;
        w.input.quick_play_multiplayer = c.multi;
        ASSERT_TRUE(w.launch());
        auto expected = w.base_args();
        // No account is set, so the quick play option follows the base arguments directly.
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(w.args(), expected);
    }
}

// set_extra rewrites the whole file: other lines keep their order, an old line of the same key is
// removed and the new one goes to the end.
TEST(VantorLaunch, SetExtraKeepsOtherLinesAndPutsTheKeyLast) {
    struct Case {
        // No value means that the file does not exist before the call, which must then create it.
        std::optional<std::string> before;
        std::string after;
    };
    // In the second case "fov:90" loses its carriage return, the indented "discordPresence : true"
    // is found despite the blanks around the key and removed, lines without a colon and empty
    // lines stay, and "zoom:2" gets the line end it lacked before the key is added. The third case
    // shows that setting the same value twice changes nothing.
    const std::vector<Case> cases = {
        {std::nullopt, "discordPresence:false\n"},
        {"fov:90\r\n  discordPresence : true\nno colon here\n\nzoom:2", "fov:90\nno colon here\n\nzoom:2\ndiscordPresence:false\n"},
        {"discordPresence:false\n", "discordPresence:false\n"},
    };
    for (const auto& c : cases) {
        state_test::TempDir dir;
        if (c.before) state_test::write_file(dir / "vantor-extras.txt", *c.before);
        ASSERT_TRUE(vl::set_extra(dir.path(), "discordPresence", "false"));
        EXPECT_EQ(state_test::read_file(dir / "vantor-extras.txt"), c.after);
    }
}

// Three worlds: presence off, presence on with a failing wardrobe step, and presence on with an
// extras file that cannot be written. The client has to start in all three.
TEST(VantorLaunch, PresenceDecidesTheExtrasAndFailingSideStepsDoNotStopTheStart) {
    {
        // Presence off: the extras file stays as it is.
        LaunchWorld w;
        ASSERT_TRUE(w.st->discord_manager->set_enabled(false));
        // Starts with the opposite of what the launch would write, so any write with presence off
        // would be seen.
        state_test::write_file(w.instance / "vantor-extras.txt", "discordPresence:true\n");
        ASSERT_TRUE(w.launch());
        EXPECT_EQ(state_test::read_file(w.instance / "vantor-extras.txt"), "discordPresence:true\n");
    }
    {
        // Presence on: switched off in the client; a wardrobe copy that fails and an extras file
        // that cannot be written only warn.
        LaunchWorld w;
        ASSERT_TRUE(w.st->discord_manager->set_enabled(true));
        // A plain file named config makes it impossible to create a folder of that name, so the
        // wardrobe copy fails.
        state_test::write_file(w.instance / "config", "a file where the folder belongs");
        // The callback holds a reference to the world it is stored in, which works because the
        // launch calls it while that world is alive.
        w.input.wardrobe = [&w](const fs::path& instance) { commands::zarvo_wardrobe_command::apply_to(*w.st, instance); };
        ASSERT_TRUE(w.launch());
        EXPECT_TRUE(w.log->has("[Wardrobe] Could not write the cosmetics into " + w.instance.string()));
        EXPECT_EQ(state_test::read_file(w.instance / "vantor-extras.txt"), "discordPresence:false\n");
        // Presence is switched off again and its background work awaited while the world still
        // exists, so that work does not run on into the destructor.
        ASSERT_TRUE(w.st->discord_manager->set_enabled(false));
        w.st->discord_manager->wait_for_background();
    }
    {
        LaunchWorld v;
        ASSERT_TRUE(v.st->discord_manager->set_enabled(true));
        // A folder under the name of the extras file cannot be opened for writing, so set_extra
        // fails whatever rights the test runs with.
        fs::create_directories(v.instance / "vantor-extras.txt");
        ASSERT_TRUE(v.launch());
        EXPECT_TRUE(v.log->has("[Vantor] Could not switch off Vantor's Discord activity: "));
        ASSERT_TRUE(v.st->discord_manager->set_enabled(false));
        v.st->discord_manager->wait_for_background();
    }
}

}  // namespace
