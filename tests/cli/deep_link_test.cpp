// Deep links and the sign-in bridge: the link grammar as one table, the held-back queue and
// its hand-over (also after a reload of the main page), and confirm_auth_bridge against a fake
// of the maker's API.

#include <gtest/gtest.h>

#include "cli/cli_test_support.hpp"
#include "commands/deep_link_handler.hpp"
#include "fakes/recording_app_handle.hpp"
#include "main/setup_step.hpp"
#include "commands/deep_link_utils.hpp"
#include "utils/fs_fixture.hpp"
#include "utils/pending_deep_links.hpp"
#include "utils/identifier_mask.hpp"

namespace {

using Json = nlohmann::json;
using fakes::RecordingAppHandle;
namespace dl = commands::deep_link_utils;

// Puts a recording shell, a queue and a log capture around a started State. It is a plain struct
// and not a gtest fixture, so a table can build a new one for each row. The queue starts as not
// ready: events are held back until take() or taken_text() is called for the main window, and from
// then on they are sent at once.
struct Bridge : cli_test::StateFixture {
    std::shared_ptr<RecordingAppHandle> app = std::make_shared<RecordingAppHandle>();
    // The same object the handler finds through the app, kept here as well.
    std::shared_ptr<dl::PendingDeepLinks> pending = std::make_shared<dl::PendingDeepLinks>();
    // Members are built after the base class, so what State::init logs while it runs is not in the
    // capture and does not count in warnings().
    std::shared_ptr<fs_fixture::LogCapture> log = fs_fixture::LogCapture::install();

    Bridge() {
        desktop::WindowConfig main;
        main.label = "main";
        (void)app->create_window(main);
        // handle() passes just the app, so the queue has to be registered there for the handler to
        // hold events back.
        app->managed().manage(pending);
    }
    // Runs before the members and the base class are destroyed, so the capture is no longer the
    // logger when the State is shut down.
    ~Bridge() { tandel_logging::set_logger(nullptr); }

    // A test can pass its own env to replace get_state; the default one uses the State of the
    // fixture.
    void handle(const std::vector<std::string>& urls, dl::BridgeEnv env = dl::default_bridge_env()) {
        dl::handle_deep_link(app, urls, env);
    }
    // The queue as the main window takes it.
    Json take(const char* window = "main") {
        // The window label in the context decides whether the queue is handed over. A call as
        // "main" also marks the queue ready, so calling this has an effect on later links.
        commands::CommandContext ctx{"take_pending_deep_links", window, app.get()};
        auto r = commands::deep_link_handler::take_pending_deep_links(Json::object(), ctx);
        // A refused window is no error: it gets an empty array, so this holds for it too.
        EXPECT_TRUE(r);
        return Json::parse(commands::answer_text(*r));
    }
    // Like take(), but as raw text: parsing into nlohmann::json sorts the keys, and their order
    // could no longer be checked.
    std::string taken_text() {
        commands::CommandContext ctx{"take_pending_deep_links", "main", app.get()};
        return commands::answer_text(*commands::deep_link_handler::take_pending_deep_links(Json::object(), ctx));
    }
    std::size_t warnings() const {
        std::size_t n = 0;
        for (const auto& l : log->lines())
            if (l.level == tandel_logging::Level::Warn) ++n;
        return n;
    }
};

Json request(const std::string& session, const std::string& user) {
    return Json{{"event", "deep-link-auth-request"}, {"payload", {{"session_id", session}, {"username", user}}}};
}
// Covers failures only, as success is fixed to false.
Json result(const std::string& message) {
    return Json{{"event", "deep-link-auth-result"}, {"payload", {{"success", false}, {"message", message}}}};
}

TEST(DeepLink, GrammarTable) {
    struct Case {
        const char* name;
        std::vector<std::string> urls;
        // Without an account the store stays empty, which leads to "not_logged_in".
        bool with_account;
        // An array because one call can leave several events, or none.
        Json queued;            // the hand-over after the links
        std::size_t warnings;   // warn lines
        bool raised;            // the main window was brought to front
    };
    // The first sessionId counts, even when it is empty: "sessionId=&sessionId=second" is a
    // missing id. Values are form-decoded, so a%2Bb+c%3D%3D becomes "a+b c==": %2B is a plus, a
    // bare plus is a blank and %3D is an equals sign. Scheme and host match in any case; user,
    // port and fragment are ignored. A bridge link that fails still raises the window and queues a
    // result, while a link of another kind just logs one warning and does not stop the links after
    // it.
    const std::vector<Case> cases = {
        {"a bridge link with an active account", {"rivedovuzod://auth/bridge?sessionId=abcdef123456"}, true,
         Json::array({request("abcdef123456", "Steve")}), 0, true},
        {"an empty sessionId", {"rivedovuzod://auth/bridge?sessionId="}, true,
         Json::array({result("Missing sessionId parameter")}), 0, true},
        {"sessionId twice, the first empty", {"rivedovuzod://auth/bridge?sessionId=&sessionId=second"}, true,
         Json::array({result("Missing sessionId parameter")}), 0, true},
        {"no sessionId at all, other pairs ignored", {"rivedovuzod://auth/bridge?session=x&id=y"}, true,
         Json::array({result("Missing sessionId parameter")}), 0, true},
        {"a form-encoded session id", {"rivedovuzod://auth/bridge?x=1&sessionId=a%2Bb+c%3D%3D"}, true,
         Json::array({request("a+b c==", "Steve")}), 0, true},
        {"no active account", {"rivedovuzod://auth/bridge?sessionId=abcdef123456"}, false,
         Json::array({result("not_logged_in")}), 1, true},
        {"the scheme in capitals, user, port and fragment", {"RIVEDOVUZOD://me@Auth:99/bridge?sessionId=s1s2s3s4s5#frag"},
         true, Json::array({request("s1s2s3s4s5", "Steve")}), 0, true},
        {"another auth path and another scheme, then a bridge link",
         {"rivedovuzod://auth/other?sessionId=x", "https://example.net/auth/bridge?sessionId=x",
          "rivedovuzod://auth/bridge?sessionId=abcdef123456"},
         true, Json::array({request("abcdef123456", "Steve")}), 2, true},
        {"no host, an unknown host and no URL at all",
         {"rivedovuzod:/auth/bridge?sessionId=x", "rivedovuzod://profile/open?id=1", "not a link"}, true, Json::array(), 3,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new one for each row, since a queue that was taken once is ready and would no longer
        // hold events.
        Bridge b;
        ASSERT_TRUE(b.state);
        if (c.with_account) {
            ASSERT_TRUE(b.store().update_or_insert(cli_test::account(cli_test::kSteve, "Steve", true, "t")));
        }
        b.handle(c.urls);
        // Counted before take(), which writes log lines of its own.
        EXPECT_EQ(b.warnings(), c.warnings);
        const auto calls = b.app->calls();
        // The recorded call that serves as the sign of the window being brought to front.
        const bool raised = std::ranges::find(calls, "always_on_top_on main") != calls.end();
        EXPECT_EQ(raised, c.raised);
        // Nothing may go out directly while the queue is not ready; the events show up in the
        // take() below instead.
        EXPECT_TRUE(b.app->emitted().empty());
        EXPECT_EQ(b.take(), c.queued);
        // No query reaches the log.
        EXPECT_TRUE(b.log->matching("sessionId=").empty());
    }
}

TEST(DeepLink, BridgeFailuresBeforeAsking) {
    Bridge b;
    ASSERT_TRUE(b.state);
    // Without the State.
    dl::BridgeEnv no_state;
    // Gives a null State, so the handler has to stop before it reaches the account store.
    no_state.get_state = [] { return std::shared_ptr<state::State>(); };
    b.handle({"rivedovuzod://auth/bridge?sessionId=abcdef123456"}, no_state);
    // The account cannot be read: the first account becomes active and its save fails (a
    // folder stands where the account file goes).
    ASSERT_TRUE(b.store().update_or_insert(cli_test::account(cli_test::kSteve, "Steve", false, "t")));
    // The file has to go first, because a folder cannot be created where a regular file has the
    // name. The account was stored as not active, so that reading it needs the save that now
    // fails.
    std::filesystem::remove(b.store().path());
    std::filesystem::create_directories(b.store().path() / "x");
    b.handle({"rivedovuzod://auth/bridge?sessionId=abcdef123456"});
    EXPECT_EQ(b.take(), Json::array({result("Failed to get account")}));  // replaces "Internal error"
    // Both failures are in the log, although the queue kept just the later result.
    EXPECT_EQ(b.log->matching("[DeepLink] Failed to get state: ").size(), 1u);
    EXPECT_EQ(b.log->matching("[DeepLink] Failed to get active account: ").size(), 1u);
}

TEST(DeepLink, QueueHandOverAndReload) {
    Bridge b;
    ASSERT_TRUE(b.state);
    ASSERT_TRUE(b.store().update_or_insert(cli_test::account(cli_test::kSteve, "Steve", true, "t")));
    // A failure, then two requests: the result first, then the later request only.
    b.handle({"rivedovuzod://auth/bridge"});
    b.handle({"rivedovuzod://auth/bridge?sessionId=first-session"});
    b.handle({"rivedovuzod://auth/bridge?sessionId=second-session"});
    // Two lines although one request survives: the line is written for each queued event, also
    // when it replaces an earlier one of the same name.
    EXPECT_EQ(b.log->matching("[DeepLink] Frontend not ready yet, queued 'deep-link-auth-request'").size(), 2u);
    // Another window gets nothing and the queue stays.
    EXPECT_EQ(b.take("minecraft_log_window"), Json::array());
    // Refused before the queue is touched, so the events are still there for the main window
    // below.
    EXPECT_EQ(b.log->matching("[DeepLink] take_pending_deep_links rejected for window 'minecraft_log_window'").size(), 1u);
    // Key order of the hand-over and of both payloads.
    EXPECT_EQ(b.taken_text(),
              R"([{"event":"deep-link-auth-result","payload":{"success":false,"message":"Missing sessionId parameter"}},)"
              R"({"event":"deep-link-auth-request","payload":{"session_id":"second-session","username":"Steve"}}])");
    // Three links but two events: one result and the later of the two requests.
    EXPECT_EQ(b.log->matching("[DeepLink] Frontend ready, handing over 2 pending event(s)").size(), 1u);
    // The hand-over emptied the queue, so a second take does not deliver anything twice.
    EXPECT_EQ(b.take(), Json::array());

    // Ready: sent at once to every window.
    b.handle({"rivedovuzod://auth/bridge?sessionId=third-session"});
    // Stops here on an empty list, since the next lines read its first element.
    ASSERT_EQ(b.app->emitted().size(), 1u);
    EXPECT_EQ(b.app->emitted()[0].target, "*");
    EXPECT_EQ(b.app->emitted()[0].event, "deep-link-auth-request");
    // Sent directly, the event name travels separately and the JSON is the payload alone, with the
    // same key order as in the hand-over.
    EXPECT_EQ(b.app->emitted()[0].json, R"({"session_id":"third-session","username":"Steve"})");

    // The setup step's reload hook: the main page reloads, events queue until the next take.
    app::SetupEnv env;
    // Does nothing, so the setup step starts no background work in this test.
    env.spawn_startup_task = [](const state::AppHandle&) {};
    // A second shell without the queue of the fixture, so the one found below was put there by
    // setup_step.
    auto shell = std::make_shared<RecordingAppHandle>();
    desktop::WindowConfig main;
    main.label = "main";
    (void)shell->create_window(main);
    ASSERT_TRUE(app::setup_step(*shell, env));
    auto queue = shell->managed().try_get<dl::PendingDeepLinks>();
    ASSERT_TRUE(queue);
    (void)queue->take_and_mark_ready();
    // False means that the event was not queued and the caller has to send it itself.
    EXPECT_FALSE(queue->queue_if_not_ready("deep-link-auth-result", Json::object()));
    // A page load in another window must leave the queue ready; otherwise events would wait
    // although the main page is listening.
    shell->simulate_page_load("updater", "tauri://localhost/updater.html");
    EXPECT_TRUE(queue->is_ready());
    shell->simulate_page_load("main", "tauri://localhost/index.html");
    EXPECT_FALSE(queue->is_ready());
    // Runs against the fixture's State, where Steve is still active, but with the new shell and
    // its queue.
    dl::handle_deep_link(shell, {"rivedovuzod://auth/bridge?sessionId=fourth-session"});
    EXPECT_TRUE(shell->emitted().empty());
    const auto events = queue->take_and_mark_ready();
    // The link waited for the reloaded page and was not sent to one that could not listen yet.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload["session_id"], "fourth-session");
}

TEST(DeepLink, SessionIdsAreMaskedInTheLog) {
    // Up to eight characters are hidden completely, as a shortened form would give the whole id
    // away; from nine on the first eight are kept.
    EXPECT_EQ(utils::mask_identifier("12345678"), "*****");
    EXPECT_EQ(utils::mask_identifier(""), "*****");
    EXPECT_EQ(utils::mask_identifier("123456789"), "12345678...");
    // Counted in characters, not bytes: ten letters of two UTF-8 bytes each keep eight letters and
    // no letter is cut in half.
    EXPECT_EQ(utils::mask_identifier("ääääääääää"), "ää" "ää" "ää" "ää...");
    Bridge b;
    ASSERT_TRUE(b.store().update_or_insert(cli_test::account(cli_test::kSteve, "Steve", true, "t")));
    // "short" has five characters and is hidden; "longsession-secret" is cut to "longsess...".
    b.handle({"rivedovuzod://auth/bridge?sessionId=short", "rivedovuzod://auth/bridge?sessionId=longsession-secret"});
    EXPECT_EQ(b.log->matching("[DeepLink] Auth bridge request with sessionId: *****").size(), 1u);
    EXPECT_EQ(b.log->matching("[DeepLink] Auth bridge request with sessionId: longsess...").size(), 1u);
    // Searches the whole capture, so an unmasked id in another line would be found too.
    EXPECT_TRUE(b.log->matching("secret").empty());
}

// The API member is built after the State and destroyed before it, so the endpoints are reset
// while the State still exists.
struct Confirm : ::testing::Test, cli_test::StateFixture {
    cli_test::MakerApi api;
};

TEST_F(Confirm, AgainstTheMakersApi) {
    ASSERT_TRUE(state);
    const std::string path = "/api/v1/launcher/auth/bridge/confirm";
    // Answered in order: the first confirmation gets the 204, the second the 401 with the error
    // record.
    api.server.route("POST", path,
                     std::vector<fakes::Response>{
                         fakes::Response::status_only(204),
                         fakes::Response::json(R"({"translatableKey":"auth.bridge.expired","args":["a","b"]})", 401)});
    ASSERT_TRUE(store().update_or_insert(cli_test::account(cli_test::kSteve, "Steve", true, "maker-steve")));

    // The blank and the plus show whether the id is encoded properly; a bare plus would arrive as
    // a blank.
    auto ok = commands::deep_link_handler::confirm_auth_bridge({{"sessionId", "sess id+1"}});
    ASSERT_TRUE(ok) << ok.error().message();
    // A 204 has no body, so this text is made by the command itself.
    EXPECT_EQ(commands::answer_text(*ok), R"({"success":true,"message":"success"})");
    auto requests = api.server.requests_to(path);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].param("sessionId"), "sess id+1");
    EXPECT_EQ(requests[0].params.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer maker-steve");
    // The id travels as a parameter; the POST itself is empty.
    EXPECT_EQ(requests[0].body, "");

    auto denied = commands::deep_link_handler::confirm_auth_bridge({{"sessionId", "s"}});
    ASSERT_FALSE(denied);
    // The conversion keeps the key, the arguments and the HTTP status of the answer.
    const auto e = CommandError::from(denied.error());
    EXPECT_EQ(e.translatable_key, "auth.bridge.expired");
    EXPECT_EQ(e.args, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(e.status, 401);

    // Experimental mode without a token of that mode.
    set_experimental(true);
    // The account has a production token, but it is not used in place of the missing experimental
    // one.
    auto no_token = commands::deep_link_handler::confirm_auth_bridge({{"sessionId", "s"}});
    ASSERT_FALSE(no_token);
    EXPECT_EQ(no_token.error().message(), "User is not logged in, no credentials available!");
    set_experimental(false);

    // No account at all.
    ASSERT_TRUE(store().remove_account(*base::Uuid::parse(cli_test::kSteve)));
    auto no_account = commands::deep_link_handler::confirm_auth_bridge({{"sessionId", "s"}});
    ASSERT_FALSE(no_account);
    EXPECT_EQ(no_account.error().message(), "Account error: No active account found");
    // Still the two requests from above: without a token or an account nothing is sent.
    EXPECT_EQ(api.server.requests_to(path).size(), 2u);
}

}  // namespace
