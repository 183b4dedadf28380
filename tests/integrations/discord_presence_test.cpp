// Discord presence against a fake Discord on a Unix socket and a test clock: the back-off,
// changed and forced states, the activity's texts and start times, reconnects, the loop
// that shows the game client's texts, and the presence switch.
#include <gtest/gtest.h>

#include <unistd.h>

#include "fakes/fake_discord.hpp"
#include "integrations/discord_ipc.hpp"
#include "state/processes/discord_state.hpp"
#include "state/state_test_support.hpp"
#include "base/uuid.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using state::DiscordManager;
using state::DiscordState;
using state_test::read_file;
using state_test::write_file;

// A process id the tests can tell apart by its last byte.
base::Uuid game_id(std::uint8_t n) {
    // Zero-initialised, so ids made from the same number compare equal:
    // notify_game_stop(game_id(11)) names the very game that game_id(11) started.
    std::array<std::uint8_t, 16> bytes{};
    bytes[15] = n;
    return base::Uuid(bytes);
}

// In seconds, the unit of an activity's "start". Client files carry milliseconds instead, which is
// why the loop test multiplies by 1000.
constexpr std::int64_t kStart = 1704067200;  // the test clock's first second
constexpr const char* kBackoffSkip = "Discord unreachable, skipping reconnect during backoff";
// Cut off at the parenthesis because the error inside differs: a first connection and a failed
// reconnect word it differently, and both must be counted.
constexpr const char* kUnreachable = "Discord not reachable (";

// Gives a test its own folders, captured log and clock. The manager is not built here but by
// make(), so a test decides whether the fake Discord is listening before or after presence is
// switched on.
struct Presence : ::testing::Test {
    state_test::TempDir root;
    state_test::ScopedCapture log;
    utils::ManualClock clock;
    // Declared after the clock, log and folders, so it is also destroyed before them.
    std::unique_ptr<DiscordManager> manager;

    fs::path run_dir() const { return root.path() / "run"; }
    fs::path presence_dir() const { return root.path() / "meta" / "discord"; }

    // The socket folder must exist before a FakeDiscord is placed in it. The presence folder is
    // left uncreated: writing "launcher.json" has to bring it about.
    void SetUp() override { fs::create_directories(run_dir()); }
    // Ends the manager while the clock it holds by pointer is still alive. A FakeDiscord local to
    // the test body is already gone by then.
    void TearDown() override { manager.reset(); }

    // Starts switched off by default, so that tests go through set_enabled and can wait for the
    // connection it starts.
    DiscordManager& make(bool enabled = false) {
        DiscordManager::Options o;
        o.clock = &clock;
        o.presence_dir = presence_dir();
        // The same folder the fake listens in, so a connection attempt ends at the fake or at
        // nothing.
        o.socket_dirs = {run_dir()};
        // Comes back as "client_id" in the handshake, and the URL below as the button's "url"; the
        // tests compare both.
        o.application_id = "4242";
        o.button_url = "http://127.0.0.1:9/client/";
        manager = std::make_unique<DiscordManager>(enabled, o);
        return *manager;
    }
    // Switches presence on and waits for the background connection it starts.
    void switch_on() {
        // A failing ASSERT leaves this helper but not the calling test, which then runs on with
        // the failure recorded.
        ASSERT_TRUE(manager->set_enabled(true).has_value());
        manager->wait_for_background();
    }
    // Moves the test clock; a step of one loop period or more runs exactly one loop round,
    // which has finished when this returns.
    void advance(std::chrono::seconds d) {
        // 5 s is the loop period. A shorter step, such as the 1 s after the 59 s in the back-off
        // test, brings no round, so waiting for one would fail.
        if (d < 5s) {
            clock.advance(d);
            return;
        }
        // The loop must already sleep on the clock. If time moved first, the loop would begin its
        // sleep from the new time and the awaited round would not come.
        ASSERT_TRUE(clock.wait_for_sleepers(1));
        // Read before the clock moves: the round could otherwise finish first, be counted here
        // already, and leave the wait below asking for one more.
        const auto rounds = manager->loop_rounds();
        clock.advance(d);
        ASSERT_TRUE(manager->wait_for_loop_rounds(rounds + 1));
    }
    std::int64_t now() { return std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count(); }
    nlohmann::json launcher_file() const { return nlohmann::json::parse(read_file(presence_dir() / "launcher.json")); }
};

TEST_F(Presence, FramesAreLittleEndianOpcodeAndLengthThenJson) {
    const std::string f = integrations::discord_ipc::encode_frame(integrations::discord_ipc::Opcode::Close, "{}");
    // The length 10 is given explicitly because the header holds zero bytes, at which a plain C
    // string would end: four bytes of opcode, four of length, two of body.
    EXPECT_EQ(f, std::string("\x02\x00\x00\x00\x02\x00\x00\x00{}", 10));
    // 0x0102 is 258, whose two low bytes differ, so the expected 02 01 00 00 would show a swapped
    // byte order.
    const std::string big(0x0102, 'x');
    const std::string g = integrations::discord_ipc::encode_frame(integrations::discord_ipc::Opcode::Frame, big);
    EXPECT_EQ(g.substr(0, 8), std::string("\x01\x00\x00\x00\x02\x01\x00\x00", 8));
}

// No fake exists at first, so the attempt made on switching on fails at 0 s and the 60 s count
// from there.
TEST_F(Presence, BackOffWhileDiscordIsNotRunning) {
    make();
    switch_on();
    EXPECT_EQ(log->count(kUnreachable), 1);
    EXPECT_TRUE(log->has("; retrying at most every 60s"));
    // Switching on still succeeded, as switch_on asserts; the failed connection is merely logged.
    EXPECT_TRUE(log->has("Discord not connected when enabling: Discord error: Discord connection error: "));

    // Within 60 s nothing is tried, but the state is kept and written for the game client.
    ASSERT_TRUE(manager->set_custom_state("Hallo").has_value());
    EXPECT_EQ(log->count(kBackoffSkip), 1);
    EXPECT_EQ(manager->current_state(), DiscordState::custom("Hallo"));
    EXPECT_EQ(launcher_file()["state"], "Hallo");

    // Discord is reachable from here on, yet the wait goes by the clock and not by whether a
    // socket exists.
    fakes::FakeDiscord discord(run_dir());
    // This step also runs a loop round. The skip count goes from 1 to 2 through the call below
    // alone, and no handshake arrives, so the round neither connected nor logged a skip.
    advance(59s);
    ASSERT_TRUE(manager->set_custom_state("Noch nicht").has_value());
    EXPECT_EQ(log->count(kBackoffSkip), 2);
    EXPECT_TRUE(discord.handshakes().empty());

    // 59 + 1 = 60 s: the limit itself already allows the next attempt.
    advance(1s);
    ASSERT_TRUE(manager->set_custom_state("Jetzt").has_value());
    ASSERT_EQ(discord.handshakes().size(), 1u);
    EXPECT_EQ(discord.handshakes()[0], (nlohmann::json{{"v", 1}, {"client_id", "4242"}}));
    // A single activity, the newest text: states set during the back-off are not queued up and
    // sent later.
    ASSERT_EQ(discord.activities().size(), 1u);
    EXPECT_EQ(discord.activities()[0]["state"], "Jetzt");
    EXPECT_EQ(log->count(kUnreachable), 1);
    EXPECT_EQ(log->count("Discord still not reachable"), 0);
}

TEST_F(Presence, SwitchingOnAgainResetsTheBackOff) {
    make();
    switch_on();
    // The clock does not move in this test, so the handshake below can come only from the back-off
    // having been cleared by switching off and on.
    fakes::FakeDiscord discord(run_dir());
    ASSERT_TRUE(manager->set_enabled(false).has_value());
    switch_on();  // at once, not after 60 s
    ASSERT_EQ(discord.handshakes().size(), 1u);
    ASSERT_EQ(discord.activities().size(), 1u);
    EXPECT_EQ(discord.activities()[0]["state"], "Im Launcher");
}

TEST_F(Presence, ChangedStatesAreSentAndUnchangedOnesSkippedUnlessForced) {
    fakes::FakeDiscord discord(run_dir());
    make();
    switch_on();
    ASSERT_TRUE(discord.wait_for_activities(1));
    const auto idle = discord.activities()[0];
    // Compares the whole object, so an extra key, such as a null "details" for the idle state,
    // would fail too.
    EXPECT_EQ(idle, (nlohmann::json{{"state", "Im Launcher"},
                                    {"timestamps", {{"start", kStart}}},
                                    {"assets", {{"large_image", "icon_512px"}, {"large_text", "RivedOvuzod"}}},
                                    {"buttons", {{{"label", "RivedOvuzod holen"}, {"url", "http://127.0.0.1:9/client/"}}}}}));
    const auto frames = discord.frames();
    // The handshake is frame 0 and the first activity frame 1.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].body["cmd"], "SET_ACTIVITY");
    EXPECT_EQ(frames[1].body["args"]["pid"], static_cast<int>(::getpid()));

    struct Step {
        const char* name;
        std::function<void()> act;
        // A running total that includes the idle activity sent on switching on, so the steps
        // depend on their order: 1, then 2, 2, 3, 4, 5.
        std::size_t sent;  // activities seen by Discord afterwards
    };
    const Step steps[] = {
        {"a new text", [&] { (void)manager->set_custom_state("Beim Bauen"); }, 2},
        {"the same text again", [&] { (void)manager->set_custom_state("Beim Bauen"); }, 2},
        {"the same text forced", [&] { (void)manager->set_state(DiscordState::custom("Beim Bauen"), true); }, 3},
        {"a focus event re-applies it", [&] { ASSERT_TRUE(manager->handle_focus().has_value()); }, 4},
        {"one character", [&] { (void)manager->set_custom_state("x"); }, 5},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        // Checked without waiting, so the activity must have reached the fake by the time the call
        // returns.
        EXPECT_EQ(discord.activities().size(), s.sent);
    }
    // Logged by the second step alone; the forced update and the focus event bypass the
    // comparison.
    EXPECT_EQ(log->count("Discord state unchanged, skipping update"), 1);
    const auto acts = discord.activities();
    EXPECT_EQ(acts[3]["state"], "Beim Bauen");
    EXPECT_FALSE(acts[3].contains("details"));
    // A text of one character is left out of the activity, but the activity itself is still sent,
    // with its start time.
    EXPECT_FALSE(acts[4].contains("state"));
    EXPECT_FALSE(acts[4].contains("details"));
    EXPECT_EQ(acts[4]["timestamps"]["start"], kStart);
}

TEST_F(Presence, GamesShowInGameAndASecondGameKeepsTheFirstStart) {
    fakes::FakeDiscord discord(run_dir());
    make();
    switch_on();
    advance(10s);
    // Ten seconds after kStart, so that a start time left over from the idle state would be
    // noticed.
    const std::int64_t first_start = now();
    manager->notify_game_start(game_id(11), "Survival", "1.21.1");
    auto last = [&] { return discord.activities().back(); };
    EXPECT_EQ(last()["details"], "Im Spiel");
    EXPECT_EQ(last()["state"], "Minecraft 1.21.1");
    EXPECT_EQ(last()["timestamps"]["start"], first_start);
    // The file and the activity arrange the same game differently: the file has the profile name
    // in "details" and "Im Spiel" in "state", while the activity has "Im Spiel" in "details".
    EXPECT_EQ(launcher_file()["details"], "Survival 1.21.1");
    EXPECT_EQ(launcher_file()["state"], "Im Spiel");

    advance(100s);
    manager->notify_game_start(game_id(12), "Creative", "1.20.4");
    EXPECT_EQ(last()["state"], "Minecraft 1.20.4");
    EXPECT_EQ(last()["timestamps"]["start"], first_start);

    // Without a name or version the timestamps change but the state stays.
    const auto sent = discord.activities().size();
    manager->notify_game_start(game_id(13), std::nullopt, "1.20");
    EXPECT_EQ(discord.activities().size(), sent);
    EXPECT_EQ(manager->current_state(), DiscordState::in_game("Creative", "1.20.4"));

    // Planted so that the stop below has a client file to remove.
    write_file(presence_dir() / "client.lock", "");
    advance(50s);
    const std::int64_t stop = now();
    manager->notify_game_stop(game_id(11));  // game 12 still runs: Idle all the same
    EXPECT_EQ(last()["state"], "Im Launcher");
    EXPECT_FALSE(last().contains("details"));
    // 10 + 100 + 50 = 160 s after kStart: going idle starts a new count.
    EXPECT_EQ(last()["timestamps"]["start"], stop);
    EXPECT_FALSE(fs::exists(presence_dir() / "client.lock"));
    EXPECT_TRUE(fs::exists(presence_dir() / "launcher.json"));
    EXPECT_EQ(launcher_file()["details"], nullptr);
    EXPECT_EQ(launcher_file()["state"], "Im Launcher");
}

TEST_F(Presence, ReconnectsAndResendsAfterTheSocketDrops) {
    // Held by pointer so that the test can end Discord halfway through.
    auto discord = std::make_unique<fakes::FakeDiscord>(run_dir());
    make();
    switch_on();
    ASSERT_TRUE(manager->set_custom_state("Eins").has_value());
    discord->drop_connections();  // Discord restarted
    ASSERT_TRUE(manager->set_custom_state("Zwei").has_value());
    // One failed send, then a second handshake and the text sent again: the caller sees success
    // and the drop shows only in the log.
    EXPECT_EQ(log->count("Failed to update Discord Rich Presence: Discord error: Discord activity error: "), 1);
    EXPECT_EQ(discord->handshakes().size(), 2u);
    EXPECT_EQ(discord->activities().back()["state"], "Zwei");

    // Discord refuses even after a reconnect: the only error set_state_internal reports.
    discord->refuse_activities("nope");
    // Dropped as well as refusing, so the first send fails on the socket and the refusal meets the
    // resend after the reconnect.
    discord->drop_connections();
    auto refused = manager->set_state_internal(DiscordState::custom("Drei"), false);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "Discord error: Discord activity error: Discord refused the activity: nope");
    EXPECT_TRUE(manager->set_custom_state("Vier").has_value());  // set_state swallows it
    EXPECT_TRUE(log->has("Error setting Discord state: Discord error: Discord activity error: Discord refused the activity: nope. Continuing without Discord presence."));

    // Discord quits: the reconnect fails, the client is dropped and the back-off starts.
    discord.reset();
    // A failed reconnect counts as success here, unlike the refusal above.
    ASSERT_TRUE(manager->set_state_internal(DiscordState::custom("Fünf"), false).has_value());
    EXPECT_EQ(log->count(kUnreachable), 1);
    EXPECT_TRUE(log->has("Discord not reachable (Discord error: Discord reconnect error: "));
    ASSERT_TRUE(manager->set_custom_state("Sechs").has_value());
    // The clock has not moved since the failed reconnect, so this call falls within the new
    // back-off.
    EXPECT_EQ(log->count(kBackoffSkip), 1);
}

TEST_F(Presence, TheLoopShowsTheGameClientsTexts) {
    fakes::FakeDiscord discord(run_dir());
    make();
    switch_on();
    manager->notify_game_start(game_id(7), "Survival", "1.21.1");
    const std::int64_t game_start = now();
    // The idle activity and the game's; the counts below build on these two.
    ASSERT_EQ(discord.activities().size(), 2u);

    const auto ms = static_cast<std::uint64_t>(now()) * 1000;
    write_file(presence_dir() / "client.alpha.json",
               nlohmann::json{{"timestamp", ms}, {"details", "  Playing  "}, {"state", "Hypixel"}}.dump());
    // The file is 5,000 ms old when this round reads it, well inside the 30 s after which client
    // files count as stale.
    advance(5s);
    ASSERT_EQ(discord.activities().size(), 3u);
    EXPECT_EQ(discord.activities()[2]["details"], "Playing");
    EXPECT_EQ(discord.activities()[2]["state"], "Hypixel");
    EXPECT_EQ(discord.activities()[2]["timestamps"]["start"], game_start);
    EXPECT_TRUE(log->has(R"(Client state file changed: None -> Some(("Playing", "Hypixel")))"));

    advance(5s);  // unchanged and only 5 s since the last refresh
    EXPECT_EQ(discord.activities().size(), 3u);
    advance(5s);
    EXPECT_EQ(discord.activities().size(), 3u);
    // The change was sent at 5 s and this round runs at 20 s. The client file is then 20 s old and
    // still valid, so the resend is a refresh and not a change.
    advance(5s);  // 15 s: refreshed while active
    EXPECT_EQ(discord.activities().size(), 4u);

    // Without a game and without a client file nothing is refreshed.
    manager->notify_game_stop(game_id(7));
    EXPECT_FALSE(fs::exists(presence_dir() / "client.alpha.json"));
    advance(5s);  // the client file is gone: one change
    // Counted after the round that noticed the missing file, so that its change is not taken for a
    // refresh.
    const auto sent = discord.activities().size();
    // Four rounds make 20 s, longer than the 15 s refresh interval, so a refresh would show.
    for (int i = 0; i < 4; ++i) advance(5s);
    EXPECT_EQ(discord.activities().size(), sent);
}

TEST_F(Presence, SwitchedOffNothingIsStoredOrSent) {
    fakes::FakeDiscord discord(run_dir());
    make();
    // Built but never switched on until later, so the fake listens without being contacted.
    EXPECT_FALSE(manager->hands_off_to_launcher());
    ASSERT_TRUE(manager->set_custom_state("Hallo").has_value());
    EXPECT_EQ(manager->current_state(), DiscordState::idle());
    EXPECT_FALSE(fs::exists(presence_dir() / "launcher.json"));
    EXPECT_TRUE(log->has("Discord Rich Presence is disabled, ignoring state update"));
    EXPECT_TRUE(manager->handle_focus().has_value());
    advance(5s);
    // No frames at all means that not even a handshake was made, neither by the calls nor by the
    // loop round.
    EXPECT_TRUE(discord.frames().empty());

    switch_on();
    EXPECT_TRUE(manager->hands_off_to_launcher());
    const auto before = discord.frames().size();
    ASSERT_TRUE(manager->set_enabled(false).has_value());
    EXPECT_TRUE(log->has("Successfully disconnected from Discord client"));
    // The CLOSE frame is waited for, since set_enabled may return before the fake has read it.
    ASSERT_TRUE(discord.wait_for_frames(before + 1));
    EXPECT_EQ(discord.frames().back().opcode, 2u);  // CLOSE
    EXPECT_FALSE(manager->hands_off_to_launcher());
    // Switching off twice is no error; the second call is just logged as unchanged.
    ASSERT_TRUE(manager->set_enabled(false).has_value());
    EXPECT_TRUE(log->has("Discord enabled state unchanged: false"));
}

TEST_F(Presence, DebugForms) {
    EXPECT_EQ(DiscordState::idle().debug(), "Idle");
    // Quotes inside a text are escaped, so the form stays readable where it appears in logs.
    EXPECT_EQ(DiscordState::custom("Beim \"Bauen\"").debug(), R"(Custom("Beim \"Bauen\""))");
    EXPECT_EQ(DiscordState::in_game("Survival", "1.21.1").debug(),
              R"(InGame { profile_name: "Survival", mc_version: "1.21.1" })");
}

}  // namespace
