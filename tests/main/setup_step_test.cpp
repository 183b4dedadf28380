// The setup step with the recording shell: the order of its steps, the scheme registration, the held-back link queue, a cold-start link and the window
// handlers; the link grammar.

#include <gtest/gtest.h>

#include <algorithm>

#include "fakes/recording_app_handle.hpp"
#include "main/setup_step.hpp"
#include "commands/deep_link_utils.hpp"
#include "utils/pending_deep_links.hpp"
#include "utils/fs_fixture.hpp"

namespace {

using fakes::RecordingAppHandle;

// Runs the setup step against a recording shell and lets the tests read back what it did. The
// constructor prepares the state the step expects, one link scheme and a hidden window labelled
// "main", so a test that needs something else changes `app` before calling run(). Afterwards the
// shell's call list, the captured log and the `startups` counter show the outcome.
struct SetupRun {
    std::shared_ptr<RecordingAppHandle> app = std::make_shared<RecordingAppHandle>();
    std::shared_ptr<fs_fixture::LogCapture> log = fs_fixture::LogCapture::install();
    int startups = 0;
    SetupRun() {
        app->set_deep_link_schemes({"rivedovuzod"});
        desktop::WindowConfig main;
        main.label = "main";
        main.visible = false;
        (void)app->create_window(main);
    }
    // The logger is global, so it is cleared here; otherwise the capture would stay installed for
    // whatever test runs next in the process.
    ~SetupRun() { tandel_logging::set_logger(nullptr); }
    Result<void> run() {
        app::SetupEnv env;
        // Counts the launch instead of doing the start-up work. The lambda holds `this`, so it
        // must not be called after the SetupRun is gone.
        env.spawn_startup_task = [this](const state::AppHandle&) { ++startups; };
        return app::setup_step(*app, env);
    }
};

TEST(SetupStep, NormalStartWiresEverythingInOrder) {
    SetupRun s;
    // A link the handler drops at once (a sign-in link would wait for the State, which this test has not).
    s.app->set_process_args({"rivedovuzod-launcher", "rivedovuzod://profile/open?id=abc123456789"});
    ASSERT_TRUE(s.run());
    const auto calls = s.app->calls();
    // The comparison starts at the second call because the fixture has already used the shell
    // before the step runs. The rest must match exactly, so an extra or reordered call fails too.
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.end()),
              (std::vector<std::string>{"create_tray", "register_scheme rivedovuzod", "on_deep_link"}));
    EXPECT_EQ(s.startups, 1);
    EXPECT_FALSE(s.app->exit_code());
    EXPECT_EQ(s.log->matching("Deep link schemes registered successfully.").size(), 1u);
    EXPECT_EQ(s.log->matching("Cold-start deep link detected (1 URL(s))").size(), 1u);
    EXPECT_TRUE(s.log->matching("Could not get main window handle").empty());
    // The lone link is no command line.
    EXPECT_TRUE(s.log->matching("[CLI cold]").empty());

    auto pending = s.app->managed().try_get<commands::deep_link_utils::PendingDeepLinks>();
    ASSERT_TRUE(pending);
    // The queue is managed but not yet ready once the step returns, so links are still being held
    // back.
    EXPECT_FALSE(pending->is_ready());

    // The close handler is attached to the main window.
    (void)s.app->close("main");
    EXPECT_EQ(s.app->exit_code(), 0);
    // Closing sets exit code 0 yet the window remains: the handler takes over the close instead of
    // letting the window be destroyed.
    EXPECT_TRUE(s.app->has_window("main"));
}

TEST(SetupStep, FailedSchemeRegistrationAndMissingMainWindowAreLoggedOnly) {
    SetupRun s;
    // Both faults are set up before run(), which must still succeed and spawn the start-up task
    // once.
    s.app->fail_next("register_scheme", "rivedovuzod");
    (void)s.app->destroy("main");
    ASSERT_TRUE(s.run());
    EXPECT_EQ(s.log->matching("Failed to register deep link schemes: WebView shell error: cannot register rivedovuzod").size(), 1u);
    EXPECT_TRUE(s.log->matching("Deep link schemes registered successfully.").empty());
    EXPECT_EQ(s.log->matching("Could not get main window handle to attach focus listener!").size(), 1u);
    EXPECT_TRUE(s.log->matching("Cold-start deep link").empty());
    EXPECT_EQ(s.startups, 1);
}

TEST(DeepLinks, LinkGrammarTable) {
    using commands::deep_link_utils::parse_link;
    // For a row with `parses` false the other fields are not compared. A null `query` means the
    // link has no query at all, which differs from an empty one.
    struct Case {
        const char* text;
        bool parses;
        const char* scheme;
        const char* host;
        const char* path;
        const char* query;
    };
    // Scheme and host come out in lower case, while user info, port and fragment are dropped:
    // "user:pw@auth:99" gives host "auth". Without "//" there is no host, and "auth/bridge" is all
    // path.
    const Case cases[] = {
        {"rivedovuzod://auth/bridge?sessionId=abc", true, "rivedovuzod", "auth", "/bridge", "sessionId=abc"},
        {"RivedOvuzod://AUTH/bridge#frag", true, "rivedovuzod", "auth", "/bridge", nullptr},
        {"rivedovuzod://user:pw@auth:99/x?a=1&b=2", true, "rivedovuzod", "auth", "/x", "a=1&b=2"},
        {"rivedovuzod:auth/bridge", true, "rivedovuzod", "", "auth/bridge", nullptr},
        {"https://example.com", true, "https", "example.com", "", nullptr},
        {"/usr/bin/launcher", false, "", "", "", nullptr},
        {"launch", false, "", "", "", nullptr},
        {"1abc://x", false, "", "", "", nullptr},
        {"rivedovuzod://auth/has space", false, "", "", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto link = parse_link(c.text);
        ASSERT_EQ(link.has_value(), c.parses);
        // A missing link here was expected, since the assertion above ends the test on a mismatch;
        // skipping avoids dereferencing an empty optional.
        if (!link) continue;
        EXPECT_EQ(link->scheme, c.scheme);
        EXPECT_EQ(link->host, c.host);
        EXPECT_EQ(link->path, c.path);
        EXPECT_EQ(link->query, c.query ? std::optional<std::string>(c.query) : std::nullopt);
    }
}

}  // namespace
