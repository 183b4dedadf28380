// The browser sign-in, the chain's requests, the token refresh and the account commands,
// against one fake of every service on 127.0.0.1 and the real loopback callback server.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <future>
#include <thread>

#include <httplib.h>

#include "commands/minecraft_auth_command.hpp"
#include "commands/minecraft_skin_command.hpp"
#include "deployment_values.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/recording_sink.hpp"
#include "integrations/minecraft_auth_callback.hpp"
#include "state/accounts/minecraft_auth_store.hpp"
#include "state/state_manager.hpp"
#include "state/state_test_support.hpp"
#include "utils/endpoints.hpp"
#include "utils/http_client.hpp"

namespace {

// Whether one of this process's own sockets listens on the TCP port (IPv4), read from /proc: the socket
// inodes in LISTEN state on that port, matched against the process's open descriptors.
bool this_process_listens_on(std::uint16_t port) {
    // The kernel's table covers sockets of other processes too, so a port found here proves
    // nothing about ownership until the descriptor pass below has matched its inode.
    std::set<std::string> inodes;
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);  // header
    while (std::getline(tcp, line)) {
        std::istringstream in(line);
        // The columns are separated by blanks and the inode is the tenth, so the ones in between
        // are read only to step over them.
        std::string slot, local, remote, st, queues, timer, retr, uid, timeout, inode;
        in >> slot >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode;
        const auto colon = local.find(':');
        // 0A is the kernel's hexadecimal code for a listening socket. Connections left over from
        // earlier requests on the same port carry other codes and must not count.
        if (st != "0A" || colon == std::string::npos) continue;
        // The port stands in hexadecimal after the colon: 1F90 is 8080. The inode is stored in the
        // same "socket:[...]" form that the descriptor links show, so the two texts can be
        // compared directly.
        if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) inodes.insert("socket:[" + inode + "]");
    }
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        // A descriptor may be closed between listing and reading it. With the error code such an
        // entry is skipped instead of throwing out of the test.
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(fd.path(), ec);
        if (!ec && inodes.contains(target.string())) return true;
    }
    return false;
}

namespace auth = integrations::minecraft_auth;
namespace cmd = commands::minecraft_auth_command;
using namespace std::chrono_literals;
using state_test::read_file;
using state_test::TempDir;
using state_test::write_file;

// The hyphenated form of the id that the fake's profile answer carries without hyphens, so a
// sign-in through the fake ends up under this id.
constexpr const char* kPlayer = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
// A second account that tests put into the store themselves; the fake's profile answer does not
// name it.
constexpr const char* kOther = "11111111-2222-4333-8444-555555555555";
// Every secret the fake issues; none may appear in a log record, event or command error.
const std::vector<std::string> kSecrets = {"MSACCESS0001", "MSREFRESH0002", "XBLUSER0003", "XSTSTOKEN0004",
                                           "MCACCESS0005", "AUTHCODE0006"};

// Returns the decoded value, or an empty string both when the URL has no query and when the name
// is missing, so callers cannot tell those cases apart.
std::string query_param(const std::string& url, const std::string& name) {
    auto q = url.find('?');
    if (q == std::string::npos) return {};
    httplib::Params params;
    httplib::detail::parse_query_text(url.substr(q + 1), params);
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

// Flattens the parsed body into a plain map for lookup by name; a name that is repeated keeps a
// single value.
std::map<std::string, std::string> form(const std::string& body) {
    httplib::Params params;
    httplib::detail::parse_query_text(body, params);
    return {params.begin(), params.end()};
}

// The services of the sign-in chain, answering like the real ones.
struct Services {
    fakes::FakeServer server;
    // Taken by the handlers around the fields below, and by a test that changes a reply between
    // two sign-ins.
    std::mutex mu;
    std::string code_challenge;  // from the last authorize request
    std::string redirect_uri;
    // A complete answer by default. Tests replace it to drop a field or to send something that is
    // not JSON.
    std::string token_body = R"({"token_type":"Bearer","expires_in":3600,"access_token":"MSACCESS0001","refresh_token":"MSREFRESH0002"})";
    int token_status = 200;
    // Runs in the middle of a token request, before its answer goes out, so a test can change the
    // account store while a refresh is under way.
    std::function<void()> before_token_answer;
    std::string authorize_reply = "code";  // "code", "error", "error_desc", "none", "bad_state", "no_state"
    std::string profile_body = std::string(R"({"id":")") + "0a1b2c3d4e5f4a6b8c7d9e0f1a2b3c4d" + R"(","name":"Steve"})";

    // Points all five service names at one server, which works because their paths do not overlap.
    // The overrides are shared by the whole process, so the destructor has to undo them.
    Services() {
        for (auto name : {"microsoft_login", "xbox_user_auth", "xbox_xsts_auth", "minecraft_services", "mojang_session"})
            utils::Endpoints::set(name, server.base_url());
        utils::Endpoints::set("microsoft_client_id", "0d8a3b1e-6c24-4f7a-9e15-b2c7d4e6f801");
        // Remembers the challenge and the redirect target for the token route, which later checks
        // the exchange against them, and then redirects with a query chosen by authorize_reply.
        server.route("GET", "/consumers/oauth2/v2.0/authorize", [this](const fakes::Request& r) {
            std::lock_guard lock(mu);
            code_challenge = r.param("code_challenge");
            redirect_uri = r.param("redirect_uri");
            const std::string state = r.param("state");
            std::string q;
            if (authorize_reply == "code") q = "code=AUTHCODE0006&state=" + state;
            else if (authorize_reply == "error") q = "error=access_denied&state=" + state;
            else if (authorize_reply == "error_desc") q = "error=access_denied&error_description=The+user+said+no&state=" + state;
            else if (authorize_reply == "none") q = "state=" + state;
            else if (authorize_reply == "bad_state") q = "code=AUTHCODE0006&state=" + std::string(128, 'a');
            else if (authorize_reply == "no_state") q = "code=AUTHCODE0006";
            fakes::Response res = fakes::Response::status_only(302);
            res.header("Location", redirect_uri + "?" + q);
            return res;
        });
        // Serves both the first exchange and later refreshes. Only the authorization_code grant is
        // checked; a refresh goes straight to the configured answer.
        server.route("POST", "/consumers/oauth2/v2.0/token", [this](const fakes::Request& r) {
            auto f = form(r.body);
            std::function<void()> hook;
            std::string body;
            int status;
            {
                std::lock_guard lock(mu);
                // The verifier sent now must hash to the challenge seen at the authorize step,
                // with the same redirect target and the issued code. Any mismatch gives 400, so a
                // successful sign-in also proves that these values were carried through correctly.
                if (f["grant_type"] == "authorization_code" &&
                    (auth::pkce_challenge(f["code_verifier"]) != code_challenge || f["redirect_uri"] != redirect_uri ||
                     f["code"] != "AUTHCODE0006"))
                    return fakes::Response::json(R"({"error":"invalid_grant"})", 400);
                // Everything is copied under the lock and the hook is called after it is released,
                // so a slow hook does not block other routes that need the mutex.
                hook = before_token_answer;
                body = token_body;
                status = token_status;
            }
            if (hook) hook();
            return fakes::Response::json(body, status);
        });
        // The token and the user hash of this answer have to reappear in the requests that follow,
        // which is how the tests recognise that each step used the previous one's result.
        server.route("POST", "/user/authenticate",
                     fakes::Response::json(R"({"IssueInstant":"2024-01-01T00:00:00Z","Token":"XBLUSER0003","DisplayClaims":{"xui":[{"uhs":"UHS42"}]}})"));
        server.route("POST", "/xsts/authorize",
                     fakes::Response::json(R"({"IssueInstant":"2024-01-01T00:00:00.1234Z","NotAfter":"2024-01-02T00:00:00Z","Token":"XSTSTOKEN0004","DisplayClaims":{"xui":[{"uhs":"UHS42"}]}})"));
        // 86400 seconds are 24 hours, well beyond the 12-hour mark below which a stored token
        // counts as stale.
        server.route("POST", "/launcher/login", fakes::Response::json(R"({"username":"x","access_token":"MCACCESS0005","expires_in":86400})"));
        // Built anew for each request, so a profile body changed by a test takes effect without
        // registering the route again.
        server.route("GET", "/minecraft/profile", [this](const fakes::Request&) {
            std::lock_guard lock(mu);
            return fakes::Response::json(profile_body);
        });
    }
    ~Services() { utils::Endpoints::reset(); }
};

// Follows the authorize URL with the real HTTP client: the fake's 302 leads into the real
// callback server; the page it answers is kept.
struct TestOpener {
    std::mutex mu;
    std::vector<std::string> urls;
    std::string last_page;
    int last_status = 0;
    // When false, the URL is only recorded and no callback ever arrives, which leaves the sign-in
    // waiting.
    bool follow = true;

    // The returned function holds a pointer to this object, so the opener has to outlive the
    // sign-in it is passed to.
    cmd::OpenUrl fn() {
        return [this](const std::string& url) -> Result<void> {
            {
                // The lock covers only the list and is released before the request, so a test can
                // read the URLs while the redirect is still being followed.
                std::lock_guard lock(mu);
                urls.push_back(url);
            }
            if (!follow) return {};
            utils::http_client::Request r;
            r.url = url;
            auto res = utils::http_client::HttpClient::shared().send(r);
            std::lock_guard lock(mu);
            // A failed request leaves the page and status as they were, and the opener still
            // reports success: it stands for launching a browser, not for what the browser gets to
            // see.
            if (res) {
                last_page = res->body;
                last_status = res->status;
            }
            return {};
        };
    }
};

// The start-up skin reconcile would ask for the active account at the same time as a test.
Result<void> skip_reconcile(std::string_view step) {
    // Refuses this one step and lets the others run; start() then asserts that the state came up
    // regardless.
    if (step == "SkinReconcile") return Err(AppError::other("not in this test"));
    return {};
}

// Gives each test a fresh process-wide state, its own directory, an event sink and a log capture.
// SetUp does not start the state: a test calls start() itself, after it has arranged its services
// and endpoints.
struct LoginTest : ::testing::Test {
    TempDir root;
    std::shared_ptr<fakes::RecordingSink> sink = std::make_shared<fakes::RecordingSink>();
    std::shared_ptr<state::State> s;
    state_test::ScopedCapture log;

    // Clears whatever an earlier test left in the process-wide state before anything else. The
    // short pause keeps tests that go through retries from waiting out the default one.
    void SetUp() override {
        state::testing::reset_state();
        auth::AuthTimings t;
        t.retry_pause = 10ms;
        set_auth_timings(t);
    }
    void TearDown() override {
        // Ends a sign-in that a failed assertion may have left open. Normally there is none and
        // the call returns an error, hence the ignored result; tests that never started the state
        // have nothing to cancel.
        if (state::State::try_get()) (void)cmd::cancel_login(nullptr);
        // Has to come before the reset, which waits for outstanding references to the state.
        s.reset();
        state::testing::reset_state();
        // The timings are shared by the process too, so the defaults are put back for the next
        // test.
        auth::set_auth_timings({});
    }
    void start() {
        state::InitOptions o;
        o.root = root.path();
        o.event_sink = sink;
        o.before_step = skip_reconcile;
        (void)state::State::init(nullptr, o);
        s = state::State::try_get();
        ASSERT_NE(s, nullptr);
    }
    // Valid only after start(), which sets the state pointer used here.
    state::MinecraftAuthStore& store() { return *s->minecraft_account_manager; }

    // Parses a snapshot of the events recorded since the sink was last cleared, so callers that
    // poll have to call it again for each look.
    std::vector<nlohmann::json> events() {
        std::vector<nlohmann::json> out;
        for (const auto& e : sink->events()) out.push_back(nlohmann::json::parse(e.json));
        return out;
    }
    // Waits (real time, bounded) until n events of the type exist.
    bool wait_events(const std::string& type, int n) {
        // 500 rounds of 10 ms make about five seconds at most. The count is a minimum, and it
        // includes events from before the call, so a test that reuses an event type clears the
        // sink first.
        for (int i = 0; i < 500; ++i) {
            int k = 0;
            for (const auto& e : events())
                if (e["event_type"] == type) ++k;
            if (k >= n) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // Searches log messages and events for each issued secret as a plain substring. Answers and
    // errors returned to the caller pass through neither, so tests hand those in as extra.
    void expect_no_secret_anywhere(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> texts;
        for (const auto& l : log->lines()) texts.push_back(l.message);
        for (const auto& e : sink->events()) texts.push_back(e.json);
        texts.insert(texts.end(), extra.begin(), extra.end());
        for (const auto& t : texts)
            for (const auto& secret : kSecrets) EXPECT_EQ(t.find(secret), std::string::npos) << secret << " in: " << t;
    }
};

// Builds an account whose tokens are recognisable as old, so a later look at access_token tells
// whether a refresh replaced them. An mc_expires of nullopt makes the store refresh at the next
// use that allows it.
state::Credentials stored_account(const char* id, std::string name, bool active, std::optional<utils::Instant> mc_expires) {
    state::Credentials c;
    c.id = *base::Uuid::parse(id);
    c.username = std::move(name);
    c.access_token = "old-mc-token";
    c.refresh_token = "old-refresh-token";
    c.expires = *utils::parse_rfc3339("2030-01-01T00:00:00Z");
    c.active = active;
    c.mc_access_token_expires = mc_expires;
    return c;
}

// ---------------------------------------------------------------------------------------------

TEST_F(LoginTest, AFullSignIn) {
    Services services;
    start();
    TestOpener opener;
    // Returns only when the whole chain has run: opener, callback, token exchanges, profile and
    // storing. Apart from the skin request at the end, the checks below therefore need no waiting.
    auto answer = cmd::begin_login(nullptr, opener.fn());
    ASSERT_TRUE(answer.has_value()) << answer.error().message();

    // the answer: the stored account without its tokens
    EXPECT_EQ((*answer)["id"], kPlayer);
    EXPECT_EQ((*answer)["username"], "Steve");
    EXPECT_EQ((*answer)["active"], true);
    EXPECT_EQ((*answer)["auth_flow"], "Direct");
    EXPECT_FALSE(answer->contains("access_token"));
    EXPECT_FALSE(answer->contains("refresh_token"));
    EXPECT_FALSE(answer->contains("tandel_credentials"));
    EXPECT_FALSE(answer->contains("twitch_token"));
    EXPECT_EQ(opener.last_status, 200);
    EXPECT_NE(opener.last_page.find("Login Successful"), std::string::npos);

    // Read back from the store, where the tokens must be present even though the command's answer
    // leaves them out.
    auto stored = store().get_account_by_id(*base::Uuid::parse(kPlayer));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->access_token, "MCACCESS0005");
    EXPECT_EQ(stored->refresh_token, "MSREFRESH0002");
    EXPECT_TRUE(stored->active);
    EXPECT_TRUE(std::filesystem::exists(root / "accounts.json"));

    // events in order under one id
    auto ev = events();
    std::vector<std::pair<std::string, double>> seen;
    for (const auto& e : ev) {
        // A missing progress becomes -1, which keeps it apart from the genuine 0 of the first
        // event.
        seen.emplace_back(e["event_type"], e["progress"].is_null() ? -1 : e["progress"].get<double>());
        EXPECT_EQ(e["event_id"], ev[0]["event_id"]);
        EXPECT_TRUE(e["target_id"].is_null());
    }
    // The sequence is compared as a whole, so a step that is missing, added or out of order fails
    // the test.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, double>>{
                        {"account_login_started", 0}, {"account_login_waiting_for_browser", 10},
                        {"account_login_exchanging_token", 30}, {"account_login_exchanging_xbox_token", 50},
                        {"account_login_exchanging_xsts_token", 60}, {"account_login_getting_minecraft_token", 70},
                        {"account_login_fetching_profile", 90}, {"account_login_completed", 100}}));
    EXPECT_EQ(ev.back()["message"], "Login completed successfully for Steve");

    // the authorize URL: eight parameters in order
    ASSERT_EQ(opener.urls.size(), 1u);
    const std::string& url = opener.urls[0];
    // Stops right after the encoded colon of the redirect target, because the port that follows is
    // chosen anew for each sign-in.
    const std::string prefix = services.server.base_url() + "/consumers/oauth2/v2.0/authorize?client_id=" +
                               utils::Endpoints::get("microsoft_client_id") +
                               "&response_type=code&redirect_uri=http%3A%2F%2F127.0.0.1%3A";
    EXPECT_EQ(url.rfind(prefix, 0), 0u) << url;
    std::vector<std::string> keys;
    // Collects the names in the order they occur. For "a=1&b=2" the first round takes a and moves
    // past the ampersand; the second takes b, finds no further ampersand and ends the loop.
    for (std::size_t p = url.find('?') + 1; p < url.size();) {
        auto amp = url.find('&', p);
        auto pair = url.substr(p, amp == std::string::npos ? std::string::npos : amp - p);
        keys.push_back(pair.substr(0, pair.find('=')));
        if (amp == std::string::npos) break;
        p = amp + 1;
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"client_id", "response_type", "redirect_uri", "scope", "code_challenge",
                                              "code_challenge_method", "state", "prompt"}));
    // The ampersands on both sides pin the full value, including the plus sign that encodes the
    // blank between the two scopes.
    EXPECT_NE(url.find("&scope=XboxLive.signin+offline_access&"), std::string::npos);
    EXPECT_NE(url.find("&code_challenge_method=S256&"), std::string::npos);
    EXPECT_NE(url.find("&prompt=select_account"), std::string::npos);

    // byte-exact bodies of the Xbox requests and "xtoken"
    auto user = services.server.requests_to("/user/authenticate");
    ASSERT_EQ(user.size(), 1u);
    // Compared as text and not as parsed JSON, so the order of the keys and the absence of blanks
    // matter. The ticket is "d=" followed by the access token from the token step.
    EXPECT_EQ(user[0].body,
              R"({"Properties":{"AuthMethod":"RPS","RpsTicket":"d=MSACCESS0001","SiteName":"user.auth.xboxlive.com"},)"
              R"("RelyingParty":"http://auth.xboxlive.com","TokenType":"JWT"})");
    EXPECT_EQ(user[0].header("Content-Type"), "application/json");
    EXPECT_EQ(user[0].header("Accept"), "application/json");
    auto xsts = services.server.requests_to("/xsts/authorize");
    ASSERT_EQ(xsts.size(), 1u);
    // The user token of the previous answer travels inside an array, even though there is only
    // one.
    EXPECT_EQ(xsts[0].body,
              R"({"Properties":{"SandboxId":"RETAIL","UserTokens":["XBLUSER0003"]},)"
              R"("RelyingParty":"rp://api.minecraftservices.com/","TokenType":"JWT"})");
    auto login = services.server.requests_to("/launcher/login");
    ASSERT_EQ(login.size(), 1u);
    // Joins results of the Xbox steps: the user hash UHS42 after "x=", then a semicolon and the
    // XSTS token.
    EXPECT_EQ(login[0].body, R"({"platform":"PC_LAUNCHER","xtoken":"XBL3.0 x=UHS42;XSTSTOKEN0004"})");
    auto profile = services.server.requests_to("/minecraft/profile");
    ASSERT_EQ(profile.size(), 1u);
    EXPECT_EQ(profile[0].header("Authorization"), "Bearer MCACCESS0005");

    // Done after the chain has ended, so the logs and events of all its steps are covered,
    // together with the answer itself.
    expect_no_secret_anywhere({answer->dump()});

    // The new account's skin is reconciled once in the background.
    commands::minecraft_command::background_tasks().wait_idle();
    // Without the wait above, this count would race with the background task. The start-up
    // reconcile is skipped by the hook, so the one request comes from the sign-in; its path
    // carries the id without hyphens.
    EXPECT_EQ(services.server.requests_to("/session/minecraft/profile/0a1b2c3d4e5f4a6b8c7d9e0f1a2b3c4d").size(), 1u);
}

TEST_F(LoginTest, WithThePlaceholderClientIdSignInIsRefusedAtOnce) {
    Services services;
    // Has to follow the construction of Services, which sets the same entry and would overwrite
    // this value.
    utils::Endpoints::set("microsoft_client_id", std::string(utils::deployment::kPlaceholderMicrosoftClientId));
    start();
    TestOpener opener;
    auto answer = cmd::begin_login(nullptr, opener.fn());
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message(), "Account error: Microsoft sign-in is not configured in this build");
    // The refusal comes before the browser is opened and before any request leaves, which these
    // two checks confirm.
    EXPECT_TRUE(opener.urls.empty());
    EXPECT_EQ(services.server.request_count(), 0u);
}

// With the right state, an error or a missing code ends the sign-in at once. With a wrong or
// missing state the browser still gets the failure page, but the sign-in is told nothing and runs
// into its time limit.
TEST_F(LoginTest, CallbackOutcomes) {
    struct Case {
        const char* reply;
        bool waits;                   // nothing delivered: the sign-in keeps waiting
        std::optional<std::string> error;  // the command's error text
        const char* page;
    };
    // An error without a description is completed with "Unknown error", while a given description
    // arrives with its plus signs decoded to blanks.
    const Case cases[] = {
        {"error", false, "Account error: OAuth error: access_denied - Unknown error", "Login Failed"},
        {"error_desc", false, "Account error: OAuth error: access_denied - The user said no", "Login Failed"},
        {"none", false, "Account error: No authorization code received", "Login Failed"},
        {"bad_state", true, std::nullopt, "Login Failed"},
        {"no_state", true, std::nullopt, "Login Failed"},
    };
    Services services;
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        // All rows share one state and one sink, so the events of the previous row have to go
        // before events().back() can be trusted to belong to this one.
        sink->clear();
        {
            std::lock_guard lock(services.mu);
            services.authorize_reply = c.reply;
        }
        // A fresh opener for each row, so the page checked below cannot be left over from the row
        // before.
        TestOpener opener;
        cmd::LoginOptions o;
        // The two waiting rows use up this limit in full. The timeout message keeps its fixed
        // wording about ten minutes whatever limit is set here.
        o.wait_limit = 1500ms;
        auto answer = cmd::begin_login(nullptr, opener.fn(), o);
        EXPECT_NE(opener.last_page.find(c.page), std::string::npos);
        if (c.waits) {
            // Running out of time is not an error to the caller: the command succeeds with a JSON
            // null, and only the event tells what happened.
            ASSERT_TRUE(answer.has_value());
            EXPECT_TRUE(answer->is_null());
            EXPECT_EQ(events().back()["message"], "Login timeout: No response from browser after 10 minutes");
        } else {
            ASSERT_FALSE(answer.has_value());
            EXPECT_EQ(answer.error().message(), *c.error);
            // The event carries the command's complete error text behind a prefix, so "Account
            // error:" shows up inside it.
            EXPECT_EQ(events().back()["message"], "OAuth callback error: " + *c.error);
        }
        EXPECT_TRUE(store().get_all_accounts().empty());
        // the server is gone in every case
        auto again = cmd::cancel_login(nullptr);
        ASSERT_FALSE(again.has_value());
        EXPECT_EQ(again.error().message(), "Other error: No active login to cancel");
    }
}

// Drives the callback server directly, without a sign-in around it. Requests that it refuses must
// not use up the single delivery; the first valid one does, and later ones only get a page.
TEST_F(LoginTest, CallbackServerRequests) {
    start();
    auto started = cmd::start_callback_server();
    ASSERT_TRUE(started.has_value()) << started.error().message();
    const std::uint16_t port = started->first;
    // Points into the result, so started has to stay alive for as long as the server is used.
    auto* server = &started->second;
    // Set before any request is sent, since a callback counts only if its state equals this one.
    server->expect_state("S");
    EXPECT_TRUE(this_process_listens_on(port));
    {
        httplib::Client other("127.0.0.1", port);
        auto r = other.Get("/other");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404);
    }
    httplib::Client c("127.0.0.1", port);
    c.set_url_encode(false);  // send the queries as written
    // "%zz" is not a valid escape, so the request is refused as a whole although its code and
    // state would match.
    auto bad = c.Get("/?code=x&state=S&broken=%zz");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    // The query is the valid one, so the 405 is due to the method alone.
    auto post = c.Post("/?code=x&state=S", "", "text/plain");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 405);
    std::optional<Result<std::string>> value;
    // Empty, as opposed to Closed, means that a value can still come: none of the three requests
    // above has been taken for the callback.
    EXPECT_EQ(server->receiver.wait_for(50ms, value), auth::OneShot::Poll::Empty);

    // The plus sign is decoded to a blank, so the receiver is expected to see "the code".
    auto first = c.Get("/?code=the+code&state=S");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(first->body, auth::kSuccessPage);
    auto second = c.Get("/?code=other&state=S");  // a reload: its page, nothing delivered
    ASSERT_TRUE(second);
    EXPECT_EQ(second->body, auth::kSuccessPage);
    ASSERT_EQ(server->receiver.wait_for(1s, value), auth::OneShot::Poll::Value);
    // Still the code of the first request, although "other" came in before the receiver looked.
    EXPECT_EQ(value->value(), "the code");
    // With its one value taken, the channel reports Closed instead of waiting for more.
    EXPECT_EQ(server->receiver.wait_for(20ms, value), auth::OneShot::Poll::Closed);
    // Cancelled first and then joined, so that the server has ended before the check that the port
    // is no longer listened on.
    server->task.cancel();
    EXPECT_TRUE(server->task.join().has_value());
    EXPECT_FALSE(this_process_listens_on(port));
}

TEST_F(LoginTest, CallbackServerKeepsItsPortToItself) {
    // Another program listening with SO_REUSEPORT on the port must not share the callbacks: the bind fails.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    int yes = 1;
    // Linux shares a port only when both sockets ask for it. Without the option on this side the
    // bind would fail whatever the server does, and the test would show nothing.
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes), 0);
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes), 0);
    // Zeroed, so the port is 0 and the kernel picks a free one; getsockname reads it back below.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Listening is what makes the conflict certain: on Linux two sockets with SO_REUSEADDR may be
    // bound to the same port as long as neither listens.
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const auto taken = ntohs(addr.sin_port);
    auto server = auth::start_oauth_callback_server(taken, auth::kSuccessPage, auth::kFailurePage);
    ::close(fd);
    // The descriptor is closed before this point because a failed assertion returns from the test
    // at once.
    ASSERT_FALSE(server.has_value());
    EXPECT_NE(server.error().message().find("Failed to bind to 127.0.0.1:" + std::to_string(taken)), std::string::npos)
        << server.error().message();
}

TEST_F(LoginTest, CancelWhileWaitingAndASecondSignIn) {
    Services services;
    start();
    TestOpener waiting;
    // The URL is recorded but not followed, so both sign-ins that use this opener wait until
    // something else ends them.
    waiting.follow = false;
    // cancel while waiting: null, then nothing to cancel
    {
        // Runs on its own thread because the command blocks until a callback, a cancel or the time
        // limit.
        auto pending = std::async(std::launch::async, [&] { return cmd::begin_login(nullptr, waiting.fn()); });
        ASSERT_TRUE(wait_events("account_login_waiting_for_browser", 1));
        // Gives the sign-in time to get from its event into the actual wait.
        std::this_thread::sleep_for(50ms);
        auto cancelled = cmd::cancel_login(nullptr);
        ASSERT_TRUE(cancelled.has_value());
        auto answer = pending.get();
        // A cancelled sign-in ends like a timed-out one, with success and a JSON null.
        ASSERT_TRUE(answer.has_value());
        EXPECT_TRUE(answer->is_null());
        EXPECT_EQ(events().back()["message"], "Login connection closed unexpectedly");
        auto again = cmd::cancel_login(nullptr);
        ASSERT_FALSE(again.has_value());
        EXPECT_EQ(again.error().message(), "Other error: No active login to cancel");
    }
    // a second begin_login while the first waits: the first answers null and frees its port
    sink->clear();
    auto first = std::async(std::launch::async, [&] { return cmd::begin_login(nullptr, waiting.fn()); });
    ASSERT_TRUE(wait_events("account_login_waiting_for_browser", 1));
    for (int i = 0; i < 500; ++i) {
        std::lock_guard lock(waiting.mu);
        // One URL is from the cancelled sign-in and one from the new one. The event alone does not
        // show that the opener has been called already, and the last entry is read right after
        // this loop.
        if (waiting.urls.size() == 2) break;
        std::this_thread::sleep_for(10ms);
    }
    std::string first_port;
    {
        std::lock_guard lock(waiting.mu);
        first_port = query_param(waiting.urls.back(), "redirect_uri");
    }
    TestOpener follower;
    // Displaces the waiting sign-in and then runs through to the end, because this opener follows
    // its URL.
    auto second = cmd::begin_login(nullptr, follower.fn());
    auto first_answer = first.get();
    ASSERT_TRUE(first_answer.has_value());
    EXPECT_TRUE(first_answer->is_null());
    ASSERT_TRUE(second.has_value()) << second.error().message();
    EXPECT_EQ((*second)["username"], "Steve");
    // the first one's port is free again: this process listens there no more (another test process running
    // at the same time may have taken the port since, so connecting to it proves nothing)
    const int port = std::stoi(first_port.substr(first_port.rfind(':') + 1));
    EXPECT_FALSE(this_process_listens_on(static_cast<std::uint16_t>(port))) << port;
}

TEST_F(LoginTest, AFailedStepStoresNothingAndLeaksNoToken) {
    Services services;
    // Leaves the access token in the answer, so the failure happens while a secret is in hand and
    // its error text is put to the test.
    services.token_body = R"({"token_type":"Bearer","expires_in":3600,"access_token":"MSACCESS0001"})";  // no refresh token
    start();
    TestOpener opener;
    auto answer = cmd::begin_login(nullptr, opener.fn());
    ASSERT_FALSE(answer.has_value());
    EXPECT_NE(answer.error().message().find("Minecraft authentication error: Failed to deserialize response to JSON during "
                                            "step GetOAuthToken: missing field `refresh_token`"),
              std::string::npos)
        << answer.error().message();
    EXPECT_TRUE(store().get_all_accounts().empty());
    ASSERT_TRUE(wait_events("error", 2));  // the step's own event and "Login failed: ..."
    // The error is examined in each form it can leave in: its message, its debug text and the JSON
    // made for a command's caller.
    const auto cmd_error = CommandError::from(answer.error()).to_json().dump();
    expect_no_secret_anywhere({answer.error().message(), answer.error().debug(), cmd_error});
}

TEST_F(LoginTest, AProfileWithoutIdIsRefused) {
    Services services;
    // The chain gets as far as its last request before it fails, so this shows that nothing is
    // stored ahead of a usable profile.
    services.profile_body = R"({"name":"Steve"})";
    start();
    TestOpener opener;
    auto answer = cmd::begin_login(nullptr, opener.fn());
    ASSERT_FALSE(answer.has_value());
    EXPECT_NE(answer.error().message().find("step MinecraftProfile: Missing id field in Minecraft profile response"),
              std::string::npos);
    EXPECT_TRUE(store().get_all_accounts().empty());
    // The directory was empty at the start, so a file here would mean that the failed sign-in had
    // saved something.
    EXPECT_FALSE(std::filesystem::exists(root / "accounts.json"));
}

// ---------------------------------------------------------------------------------------------
// XSTS answers, retries

TEST_F(LoginTest, XstsErrorAnswers) {
    // Calls the XSTS step directly, so no state is started; the endpoints set by Services are
    // enough.
    Services services;
    struct Case {
        int status;
        std::string body;
        std::string text;
    };
    // Only a 401 with a non-negative XErr gets a text of its own: a sentence for the known code,
    // or the number for another one. A 403, a negative code or a missing field falls back to the
    // general status and body text.
    const Case cases[] = {
        {401, R"({"XErr":2148916233,"Message":"","Redirect":"https://start.ui.xboxlive.com/CreateAccount"})",
         "Minecraft authentication error: This Microsoft account doesn't have an Xbox account. Please create one at "
         "xbox.com or sign in to the Xbox app first."},
        {401, R"({"XErr":2148916234})", "Minecraft authentication error: Xbox authentication failed (Error code: 2148916234). "},
        {403, R"({"XErr":2148916233})", "Status Code: 403 Forbidden Body: {\"XErr\":2148916233}"},
        {401, R"({"XErr":-5})", "Status Code: 401 Unauthorized Body: {\"XErr\":-5}"},
        {401, R"({"Message":"x"})", "Status Code: 401 Unauthorized Body: {\"Message\":\"x\"}"},
    };
    for (const auto& c : cases) {
        // Registering the route again replaces the previous answer for the same path.
        services.server.route("POST", "/xsts/authorize", fakes::Response::json(c.body, c.status));
        auto r = auth::xsts_authorize_direct("user");
        ASSERT_FALSE(r.has_value());
        // The general text is embedded in a longer message and is searched for, whereas the
        // specific ones must match in full.
        if (c.text.rfind("Status Code", 0) == 0)
            EXPECT_NE(r.error().message().find(c.text), std::string::npos) << r.error().message();
        else
            EXPECT_EQ(r.error().message(), c.text);
    }
}

TEST_F(LoginTest, RetriesOnAClosedPort) {
    int port;
    {
        // Starting a server and dropping it at the end of the block yields a port on which nothing
        // listens any more.
        fakes::FakeServer gone;
        port = gone.port();
    }
    utils::Endpoints::set("minecraft_services", fmt::format("http://127.0.0.1:{}", port));
    auto r = auth::minecraft_profile("token");
    // Undone before the assertions, since a failing one returns early and this test has no
    // Services object to clean up after it.
    utils::Endpoints::reset();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, auth::MinecraftAuthenticationError::Kind::Request);
    EXPECT_EQ(r.error().transport, auth::TransportError::Kind::Connect);
    // Four retries are logged, so there are five attempts in all before the error is returned.
    EXPECT_EQ(log->count("Request failed with connect error, retrying..."), 4);
    // A connect failure has to keep counting as offline after the conversion, because the refresh
    // rules decide on the converted error.
    EXPECT_TRUE(auth::is_offline_error(r.error().into_app_error()));
}

// ---------------------------------------------------------------------------------------------
// Refresh and offline rules

TEST_F(LoginTest, OfflineRules) {
    // For each answer of the token route: whether the account can still be used, whether an
    // offline event is raised, and whether the file is rewritten.
    struct Case {
        const char* name;
        std::function<void(Services&)> arrange;
        bool ok;
        bool offline_event;
        bool written;
    };
    // Only a server that cannot be reached or does not answer in time counts as offline. A 429, a
    // 503 or an unreadable 200 keeps the old token without an event, and a 400 is the one answer
    // that fails the call.
    const Case cases[] = {
        {"refused", [](Services& sv) { sv.server.stop(); }, true, true, false},
        {"stalled", [](Services& sv) { sv.server.route("POST", "/consumers/oauth2/v2.0/token", [] {
             fakes::Response r = fakes::Response::json("{}");
             // Longer than the 300 ms request timeout set below, so the client gives up before the
             // answer comes.
             r.stall = 2s;
             return r;
         }()); }, true, true, false},
        {"429", [](Services& sv) { sv.token_status = 429; sv.token_body = "slow down"; }, true, false, false},
        {"503", [](Services& sv) { sv.token_status = 503; sv.token_body = "<html>down</html>"; }, true, false, false},
        {"400", [](Services& sv) { sv.token_status = 400; sv.token_body = R"({"error":"invalid_grant"})"; }, false, false, false},
        {"200 garbage", [](Services& sv) { sv.token_body = "<html>"; }, true, false, false},
        {"200 good", [](Services&) {}, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs a state of its own, because the account file is read when the state
        // starts.
        state::testing::reset_state();
        TempDir dir;
        auto st = state::AccountStore{};
        // Active and without an expiry, so get_active_account below picks it and tries to refresh
        // it.
        auto acc = stored_account(kPlayer, "Steve", true, std::nullopt);
        acc.auth_flow = state::AuthFlow::Sisu;
        st.accounts.push_back(acc);
        // Written before the state is started, so the account is loaded from disk the way it would
        // be after a restart.
        write_file(dir / "accounts.json", jr::to_text(st, true));
        const std::string before = read_file(dir / "accounts.json");
        Services services;
        // The whole set of timings is replaced, so the short retry pause from SetUp has to be
        // given again next to the timeout.
        auth::AuthTimings t;
        t.retry_pause = 10ms;
        t.request_timeout = 300ms;
        auth::set_auth_timings(t);
        // Runs after the endpoints are set: for "refused" they then point at a server that has
        // stopped.
        c.arrange(services);
        sink->clear();
        state::InitOptions o;
        o.root = dir.path();
        o.event_sink = sink;
        o.before_step = skip_reconcile;
        (void)state::State::init(nullptr, o);
        auto st_now = state::State::try_get();
        ASSERT_NE(st_now, nullptr);
        auto r = st_now->minecraft_account_manager->get_active_account();
        ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().message());
        int offline = 0;
        for (const auto& e : events())
            if (e["event_type"] == "offline_mode") {
                ++offline;
                EXPECT_EQ(e["message"], "Steve");
            }
        EXPECT_EQ(offline, c.offline_event ? 1 : 0);
        // The file is compared byte for byte with its earlier text, so rewriting it with any
        // difference would count as written.
        EXPECT_EQ(read_file(dir / "accounts.json") != before, c.written);
        if (c.ok) {
            ASSERT_TRUE(r->has_value());
            // The token tells the two successes apart: the new one after a refresh, the old one
            // when the refresh failed but was tolerated.
            EXPECT_EQ((*r)->access_token, c.written ? "MCACCESS0005" : "old-mc-token");
            if (c.written) {
                auto doc = jr::from_text<state::AccountStore>(read_file(dir / "accounts.json"));
                ASSERT_TRUE(doc.has_value());
                EXPECT_EQ(doc->accounts[0].auth_flow, state::AuthFlow::Direct);  // Sisu is stored as Direct
            }
        } else {
            EXPECT_NE(r.error().message().find("Status Code: 400 Bad Request"), std::string::npos);
        }
        st_now.reset();  // the reset waits until it holds the last reference
        state::testing::reset_state();
    }
}

// Checks both sides of the limit, where exactly 12 hours left already counts as stale.
TEST_F(LoginTest, StalenessThreshold) {
    Services services;
    start();
    // Read once and used for both accounts. The store looks at the clock later, when slightly less
    // time is left, and the extra second on the fresh account has to absorb that.
    const auto now = utils::Instant::now();
    auto at = [&](std::int64_t secs) { return utils::Instant{now.seconds + secs, now.nanos}; };
    auto fresh = stored_account(kOther, "Alex", false, at(12 * 3600 + 1));  // 12 h + 1 s: fresh
    ASSERT_TRUE(store().update_or_insert(fresh));
    auto r = store().get_account_by_id_with_refresh(fresh.id, false);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ((*r)->access_token, "old-mc-token");
    // The absence of a token request proves that no refresh was tried; the old token alone could
    // also follow from one that failed.
    EXPECT_EQ(services.server.requests_to("/consumers/oauth2/v2.0/token").size(), 0u);
    auto stale = stored_account(kPlayer, "Steve", true, at(12 * 3600));  // 12 h exactly: stale
    ASSERT_TRUE(store().update_or_insert(stale));
    r = store().get_account_by_id_with_refresh(stale.id, false);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ((*r)->access_token, "MCACCESS0005");
}

// The account list may change while a refresh waits for the network. The refresh must then bring
// in the new tokens without undoing that change.
TEST_F(LoginTest, RacesWithTheRefreshStand) {
    Services services;
    start();
    ASSERT_TRUE(store().update_or_insert(stored_account(kOther, "Alex", false, std::nullopt)));
    ASSERT_TRUE(store().update_or_insert(stored_account(kPlayer, "Steve", true, std::nullopt)));
    // the token route holds its answer while the active account is switched
    services.before_token_answer = [&] { ASSERT_TRUE(store().set_active_account(*base::Uuid::parse(kOther))); };
    auto r = store().get_account_by_id_with_refresh(*base::Uuid::parse(kPlayer), false);
    ASSERT_TRUE(r.has_value());
    auto steve = store().get_account_by_id(*base::Uuid::parse(kPlayer));
    auto alex = store().get_account_by_id(*base::Uuid::parse(kOther));
    // The refresh began with a copy in which Steve was active. Writing that copy back whole would
    // make him active again; the new token must arrive all the same.
    EXPECT_FALSE(steve->active);
    EXPECT_TRUE(alex->active);
    EXPECT_EQ(steve->access_token, "MCACCESS0005");
    // ... and while it is removed
    services.before_token_answer = [&] { ASSERT_TRUE(store().remove_account(*base::Uuid::parse(kOther))); };
    r = store().get_account_by_id_with_refresh(*base::Uuid::parse(kOther), false);
    // The caller still gets its refreshed account, but the removed one must not come back into the
    // store or the file.
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(store().get_account_by_id(*base::Uuid::parse(kOther)));
    auto doc = jr::from_text<state::AccountStore>(read_file(root / "accounts.json"));
    ASSERT_TRUE(doc.has_value());
    ASSERT_EQ(doc->accounts.size(), 1u);
    EXPECT_EQ(doc->accounts[0].username, "Steve");
}

// ---------------------------------------------------------------------------------------------
// Commands

TEST_F(LoginTest, AccountCommands) {
    // No fake services are set up here, so the accounts below must not need a refresh.
    start();
    auto accounts = cmd::get_accounts(nullptr);
    ASSERT_TRUE(accounts.has_value());
    EXPECT_EQ(*accounts, nlohmann::json::array());
    EXPECT_TRUE(cmd::get_active_account(nullptr)->is_null());

    // 24 hours ahead, beyond the 12-hour limit, which keeps the stored tokens fresh throughout the
    // test.
    auto later = utils::Instant{utils::Instant::now().seconds + 86'400, 0};
    ASSERT_TRUE(store().update_or_insert(stored_account(kPlayer, "Steve", false, later)));
    ASSERT_TRUE(store().update_or_insert(stored_account(kOther, "Alex", false, later)));
    auto active = cmd::get_active_account(nullptr);  // none flagged: the first becomes active
    ASSERT_TRUE(active.has_value());
    EXPECT_EQ((*active)["username"], "Steve");
    EXPECT_FALSE(active->contains("access_token"));

    // An id that does not parse and a missing one are both turned down with an error.
    EXPECT_FALSE(cmd::set_active_account(nlohmann::json{{"accountId", "not-a-uuid"}}).has_value());
    EXPECT_FALSE(cmd::set_active_account(nlohmann::json::object()).has_value());
    ASSERT_TRUE(cmd::set_active_account(nlohmann::json{{"accountId", kOther}}).has_value());
    accounts = cmd::get_accounts(nullptr);
    ASSERT_EQ(accounts->size(), 2u);
    // The list keeps the order of insertion, so index 1 is Alex.
    EXPECT_EQ((*accounts)[1]["active"], true);
    EXPECT_FALSE((*accounts)[1].contains("refresh_token"));

    // remove_account deletes exactly the player's two cache rows
    auto pool = state::db::pool_of(s->db);
    ASSERT_NE(pool, nullptr);
    {
        // Held only inside this block, so the connection is back in the pool before remove_account
        // runs.
        auto conn = pool->acquire();
        ASSERT_TRUE(conn.has_value());
        // Three rows belong to the account about to be removed and one to the other player. The
        // cape row and the other player's icon are there to catch a delete that reaches too far.
        ASSERT_TRUE(conn->get().exec(
            "INSERT INTO cache (id, data_type, alias, data, expires) VALUES "
            "('11111111222243338444555555555555','player_outfit',NULL,'x',0),"
            "('11111111222243338444555555555555','player_icon',NULL,'x',0),"
            "('11111111222243338444555555555555','player_cape',NULL,'x',0),"
            "('0a1b2c3d4e5f4a6b8c7d9e0f1a2b3c4d','player_icon',NULL,'x',0)"));
    }
    ASSERT_TRUE(cmd::remove_account(nlohmann::json{{"accountId", kOther}}).has_value());
    {
        auto conn = pool->acquire();
        // Squeezes the remaining rows into one text, sorted by type and then id, with the first
        // four characters of the id telling the players apart: 1111 is the removed account and
        // 0a1b the one that stays.
        auto rows = conn->get().query_text("SELECT group_concat(data_type || ':' || substr(id,1,4), ',') FROM (SELECT * FROM cache ORDER BY data_type, id)");
        ASSERT_TRUE(rows.has_value());
        EXPECT_EQ(rows->value_or(""), "player_cape:1111,player_icon:0a1b");
    }
    accounts = cmd::get_accounts(nullptr);
    ASSERT_EQ(accounts->size(), 1u);
}

}  // namespace
