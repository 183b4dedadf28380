// The commands the dispatcher answers itself (and the UI's log messages), called through the
// real dispatcher with a recording window shell.

#include <stdlib.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "commands/font_command.hpp"
#include "fakes/command_call.hpp"
#include "fakes/recording_app_handle.hpp"
#include "fakes/scoped_env.hpp"
#include "main/app_config.hpp"
#include "main/command_dispatcher.hpp"
#include "utils/endpoints.hpp"
#include "utils/fs_fixture.hpp"
#include "utils/pending_deep_links.hpp"

namespace {

using Json = nlohmann::json;
using commands::font_command::font_family_list;
using tandel_logging::Level;

using fakes::ScopedEnv;

// Fixture for commands called by name through a real dispatcher. gtest builds a new fixture object
// for each test, so windows and managed objects made by one test are gone in the next, while the
// logger, the environment and the endpoints outlive it and have to be put back by hand.
class AppCommands : public ::testing::Test {
protected:
    // The capture goes in before the windows are made, so it is in place for whatever a test then
    // logs. "updater" serves below as a caller that is not the main window.
    void SetUp() override {
        logs = fs_fixture::LogCapture::install();
        app.create_window({.label = "main"});
        app.create_window({.label = "updater"});
        app.create_window({.label = "clip_editor"});
    }
    // The logger is set for the whole process, not for this object, so it is taken out here;
    // otherwise later tests would go on logging into this test's capture.
    void TearDown() override { tandel_logging::set_logger(nullptr); }

    // `label` names the window the command seems to come from. It matters for commands that answer
    // one window only, such as take_pending_deep_links.
    fakes::CommandAnswer call(const std::string& cmd, Json args = Json::object(), const std::string& label = "main") {
        return fakes::dispatch_and_wait(*dispatcher, cmd, std::move(args), label, &app);
    }

    std::shared_ptr<fs_fixture::LogCapture> logs;
    fakes::RecordingAppHandle app;
    std::shared_ptr<app::CommandDispatcher> dispatcher = app::CommandDispatcher::with_launcher_commands();
};

// Sorting uses the lower-case form as its key and keeps listing order for equal keys; merging then
// compares the names as written, neighbours only. Mono, mono, Mono share one key, so they keep
// their order, no two neighbours are equal and all three stay. Cantarell, Arial, Cantarell,
// Cantarell sorts to Arial and three equal neighbours, which become one.
TEST(FontList, SortsByLowerCaseStablyAndMergesOnlyEqualNeighbours) {
    struct Case {
        const char* name;
        std::vector<std::string> faces;
        std::vector<std::string> answer;
    };
    // Keys compare by bytes: "a" is a prefix of "a_", so A comes first, and the UTF-8 form of "ä"
    // starts with 0xC3, above "z", so both spellings of Ärial follow Zeta.
    for (const auto& c : std::vector<Case>{
             {"no fonts", {}, {}},
             {"names differing in case stay, in listing order", {"Noto", "DejaVu", "NOTO", "noto"},
              {"DejaVu", "Noto", "NOTO", "noto"}},
             {"same name once", {"Cantarell", "Arial", "Cantarell", "Cantarell"}, {"Arial", "Cantarell"}},
             {"interleaved cases keep all three", {"Mono", "mono", "Mono"}, {"Mono", "mono", "Mono"}},
             {"unicode lower-casing", {"Zeta", "Ärial", "ärial", "Beta"}, {"Beta", "Zeta", "Ärial", "ärial"}},
             {"byte order of lower-case forms", {"b", "B", "a_", "A"}, {"A", "a_", "b", "B"}},
         }) {
        EXPECT_EQ(font_family_list(c.faces), c.answer) << c.name;
    }
}

TEST(FontList, NoInstalledFontsAnswerAnEmptyList) {
    // A font configuration whose only font folder is empty.
    fs_fixture::TempDir dir;
    std::filesystem::create_directories(dir / "fonts");
    fs_fixture::write_file(dir / "fonts.conf",
                           "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n<dir>" +
                               (dir / "fonts").string() + "</dir>\n<cachedir>" + (dir / "cache").string() +
                               "</cachedir>\n</fontconfig>\n");
    // Declared after `dir`, so it is destroyed first, while the folder its value points into is
    // still held.
    ScopedEnv config("FONTCONFIG_FILE", (dir / "fonts.conf").string());
    EXPECT_TRUE(commands::font_command::system_font_first_families().empty());
    auto d = app::CommandDispatcher::with_launcher_commands();
    // Through the dispatcher the empty list has to arrive as a JSON array, not as null or an
    // error.
    const auto a = fakes::dispatch_and_wait(*d, "list_system_fonts");
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.text, "[]");
}

// Answers are compared as raw JSON text, so a string carries its quotes and a command with nothing
// to return gives null.
TEST_F(AppCommands, SimpleAnswers) {
    struct Case {
        const char* cmd;
        Json args;
        const char* answer;
    };
    for (const auto& c : std::vector<Case>{
             {"get_app_version", Json::object(), "\"0.3.1\""},
             {"capture_supported", Json::object(), "false"},
             {"clip_list_screens", Json::object(), "[]"},
             {"capture_open_permission_settings", {{"permission", "microphone"}}, "null"},
             {"capture_open_permission_settings", {{"permission", "screen_recording"}}, "null"},
             {"capture_open_permission_settings", {{"permission", "input_monitoring"}}, "null"},
         }) {
        const auto a = call(c.cmd, c.args);
        EXPECT_TRUE(a.ok) << c.cmd;
        EXPECT_EQ(a.text, c.answer) << c.cmd;
    }
}

TEST_F(AppCommands, PermissionSettingsRefuseOtherNames) {
    // An unknown value and a missing key share the prefix naming argument and command, and differ
    // only after it. json() yields the parsed string, hence no outer quotes in the expected text.
    const auto camera = call("capture_open_permission_settings", {{"permission", "camera"}});
    EXPECT_FALSE(camera.ok);
    EXPECT_EQ(camera.json(), "invalid args `permission` for command `capture_open_permission_settings`: unknown variant "
                             "`camera`, expected one of `screen_recording`, `microphone`, `input_monitoring`");
    const auto missing = call("capture_open_permission_settings");
    EXPECT_EQ(missing.json(), "invalid args `permission` for command `capture_open_permission_settings`: command "
                              "capture_open_permission_settings missing required key permission");
}

TEST_F(AppCommands, FlatpakFlagFollowsFlatpakId) {
    struct Case {
        const char* value;
        const char* answer;
    };
    // The variable's presence decides, not its content: set but empty still counts as true.
    for (const auto& c : std::vector<Case>{{"com.rivedovuzod.Launcher", "true"}, {"", "true"}, {nullptr, "false"}}) {
        // nullopt means unset, which an empty string could not express.
        ScopedEnv env("FLATPAK_ID", c.value ? std::optional<std::string>(c.value) : std::nullopt);
        EXPECT_EQ(call("is_flatpak").text, c.answer) << (c.value ? c.value : "(unset)");
    }
    // The bytes 0xFF and 0xFE never occur in valid UTF-8, so a variable that is set but is not
    // text reads as false.
    ScopedEnv invalid("FLATPAK_ID", "\xff\xfe");
    EXPECT_EQ(call("is_flatpak").text, "false");
}

// The start page reads its changelog and server list under this base: it must be the one whose
// host the pages' policy lets them reach, the build's or the one an endpoint file moved it to.
TEST_F(AppCommands, LauncherApiIsTheBaseWhoseHostThePolicyAllows) {
    // Asks for the policy anew on each call, so a lookup after the endpoint has moved sees the new
    // sources. Without a connect-src entry the list is empty and allowed() is false.
    auto connect_sources = [] {
        for (const auto& d : app::content_security_policy())
            if (d.name == "connect-src") return d.sources;
        return std::vector<std::string>{};
    };
    auto allowed = [&](const std::string& origin) {
        const auto sources = connect_sources();
        return std::find(sources.begin(), sources.end(), origin) != sources.end();
    };
    const auto built = call("get_launcher_api");
    ASSERT_TRUE(built.ok);
    EXPECT_EQ(built.json(), utils::Endpoints::get("rivedovuzod_launcher_api"));
    EXPECT_TRUE(allowed(*utils::Endpoints::origin("rivedovuzod_launcher_api"))) << built.text;

    utils::Endpoints::set("rivedovuzod_launcher_api", "http://127.0.0.1:4321/mod/api/launcher");
    const auto moved = call("get_launcher_api");
    const bool moved_allowed = allowed("http://127.0.0.1:4321");
    // Endpoints are shared by the whole process. Both results are stored first and checked after
    // the reset, so the override is gone whatever the checks find.
    utils::Endpoints::reset();
    EXPECT_EQ(moved.json(), "http://127.0.0.1:4321/mod/api/launcher");
    EXPECT_TRUE(moved_allowed);
}

TEST_F(AppCommands, PendingDeepLinksGoToTheMainWindowOnce) {
    auto pending = std::make_shared<commands::deep_link_utils::PendingDeepLinks>();
    ASSERT_TRUE(app.managed().manage(pending));
    // A second object of the same type is refused and the first stays in place, so the commands
    // below work on `pending`.
    EXPECT_FALSE(app.managed().manage(std::make_shared<commands::deep_link_utils::PendingDeepLinks>()));
    pending->queue_if_not_ready("auth-bridge", Json{{"sessionId", "s1"}});
    pending->queue_if_not_ready("open-profile", Json{{"id", "p"}});
    pending->queue_if_not_ready("auth-bridge", Json{{"sessionId", "s2"}});  // replaces the first of its name

    // The wrong window gets an empty list, not an error. It must neither drain the queue nor mark
    // it ready, or the main window would lose its events.
    const auto other = call("take_pending_deep_links", Json::object(), "updater");
    EXPECT_EQ(other.text, "[]");
    EXPECT_EQ(logs->matching("[DeepLink] take_pending_deep_links rejected for window 'updater'").size(), 1u);
    EXPECT_EQ(logs->matching("[DeepLink] take_pending_deep_links rejected").front().level, Level::Warn);
    EXPECT_FALSE(pending->is_ready());

    // The repeated name moved to the end instead of keeping its old place: auth-bridge s1,
    // open-profile, auth-bridge s2 comes out as open-profile, then auth-bridge s2. The same call
    // also marks the queue ready.
    const auto first = call("take_pending_deep_links");
    EXPECT_EQ(first.text, R"([{"event":"open-profile","payload":{"id":"p"}},{"event":"auth-bridge","payload":{"sessionId":"s2"}}])");
    EXPECT_EQ(logs->matching("[DeepLink] Frontend ready, handing over 2 pending event(s)").size(), 1u);
    EXPECT_TRUE(pending->is_ready());
    // false tells the caller that nothing was queued, which the empty second answer below
    // confirms.
    EXPECT_FALSE(pending->queue_if_not_ready("late", Json(1)));  // delivered directly from now on
    EXPECT_EQ(call("take_pending_deep_links").text, "[]");
    EXPECT_EQ(logs->matching("[DeepLink] Frontend ready, handing over 0 pending event(s)").size(), 1u);
}

TEST_F(AppCommands, PendingDeepLinksWithoutARegisteredQueueAreEmpty) {
    // The fixture registers no queue itself, so the command has to cope with finding none.
    EXPECT_EQ(call("take_pending_deep_links").text, "[]");
}

TEST_F(AppCommands, LogMessagesGoToTheLauncherLog) {
    struct Case {
        const char* level;
        Level expected;
    };
    // Level names match in any letter case. Whatever is not recognised falls back to Info, even
    // "warning", which is not taken for "warn".
    for (const auto& c : std::vector<Case>{{"WARN", Level::Warn},
                                           {"debug", Level::Debug},
                                           {"Error", Level::Error},
                                           {"info", Level::Info},
                                           {"fatal", Level::Info},
                                           {"trace", Level::Info},
                                           {"warning", Level::Info},
                                           {"", Level::Info}}) {
        const std::string message = fmt::format("message at {}", c.level);
        const auto a = call("log_message_command", {{"level", c.level}, {"message", message}});
        EXPECT_EQ(a.text, "null") << c.level;
        std::vector<fs_fixture::CapturedLine> lines;
        // Whole messages are compared because the capture keeps the lines of earlier rounds: the
        // last message, "message at ", is the beginning of all the others.
        for (const auto& l : logs->lines())
            if (l.message == "[Frontend] " + message) lines.push_back(l);
        ASSERT_EQ(lines.size(), 1u) << c.level;
        EXPECT_EQ(lines[0].level, c.expected) << c.level;
        EXPECT_EQ(lines[0].target, "commands::tdx_commands");
    }
}

}  // namespace
