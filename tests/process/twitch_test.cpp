// The Twitch check before a launch, against a fake token endpoint on 127.0.0.1.

#include <gtest/gtest.h>

#include <thread>

#include "fakes/fake_server.hpp"
#include "state/accounts/minecraft_auth_store.hpp"
#include "integrations/twitch_auth.hpp"
#include "state/state_test_support.hpp"
#include "utils/endpoints.hpp"

namespace {

using state::Credentials;
using state::MinecraftAuthStore;
using state::TwitchToken;

// Gives each test its own fake server, hand-driven clock and store with a single account, whose
// token expires the given number of seconds from the clock's time. The endpoint override is
// global, so the destructor resets it for the next test. The order of the members matters: the
// store needs dir, and `now` is read from clock.
struct TwitchFixture {
    state_test::TempDir dir;
    fakes::FakeServer server;
    utils::ManualClock clock;
    MinecraftAuthStore store{dir / "accounts.json"};
    base::Uuid id = base::Uuid::new_v4();
    utils::Instant now = utils::Instant::from_system(clock.now());

    TwitchFixture(std::int64_t expires_in_seconds) {
        utils::Endpoints::set("twitch_id", server.base_url());
        Credentials c;
        c.id = id;
        c.username = "Steve";
        // The expiry is counted from the manual clock, so the remaining time is exact however
        // slowly the test runs.
        c.twitch_token = TwitchToken{"old-access", "old-refresh", {now.seconds + expires_in_seconds, 0}, {"chat:read"}};
        EXPECT_TRUE(store.update_or_insert(c));
    }
    ~TwitchFixture() { utils::Endpoints::reset(); }
    std::optional<TwitchToken> token() { return store.get_account_by_id(id)->twitch_token; }
};

TEST(TwitchCheck, RenewalMargin) {
    {
        // With 901 s left the token is outside the margin of 900 s, so no request goes out and the
        // old token stays.
        TwitchFixture f(901);
        f.server.route("POST", "/oauth2/token", fakes::Response::json(R"({"access_token":"new","expires_in":3600})"));
        ASSERT_TRUE(f.store.ensure_fresh_twitch_token(f.id, f.clock));
        EXPECT_EQ(f.server.request_count(), 0u);
        EXPECT_EQ(f.token()->access_token, "old-access");
    }
    // Exactly 900 s left already falls within the margin, so this token is renewed.
    TwitchFixture f(900);
    f.server.route("POST", "/oauth2/token", fakes::Response::json(R"({"access_token":"new","expires_in":3600})"));
    ASSERT_TRUE(f.store.ensure_fresh_twitch_token(f.id, f.clock));
    ASSERT_EQ(f.server.request_count(), 1u);
    const auto req = f.server.requests()[0];
    EXPECT_EQ(req.header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_TRUE(req.body.starts_with("client_id="));
    EXPECT_NE(req.body.find("&grant_type=refresh_token&refresh_token=old-refresh"), std::string::npos);
    const auto t = f.token();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->access_token, "new");
    EXPECT_EQ(t->refresh_token, "old-refresh");  // none in the answer: the old one stays
    // The answer names no scope, and unlike the refresh token the old scopes are not carried over.
    EXPECT_TRUE(t->scopes.empty());
    EXPECT_EQ(t->expires.seconds, f.now.seconds + 3600);
}

TEST(TwitchCheck, FailureTable) {
    struct Case {
        const char* name;
        fakes::Response answer;
        bool cleared;
    };
    // A token is cleared when a 400 says that it is invalid. The same message under 429 or 503
    // keeps it, since those statuses speak of the server's condition and not of the token.
    const std::vector<Case> cases = {
        {"invalid_grant with 400 clears", fakes::Response::json(R"({"status":400,"message":"invalid_grant"})", 400), true},
        {"invalid_grant with 429 keeps", fakes::Response::json(R"({"message":"invalid_grant"})", 429), false},
        {"invalid_grant with 503 keeps", fakes::Response::json(R"({"message":"invalid_grant"})", 503), false},
        {"another 400 message keeps", fakes::Response::json(R"({"message":"missing client_id"})", 400), false},
        {"a 400 body that is not JSON is judged as text", fakes::Response::text("Invalid Refresh Token", 400), true},
        {"no expires_in is transient", fakes::Response::json(R"({"access_token":"new"})"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TwitchFixture f(10);
        f.server.route("POST", "/oauth2/token", c.answer);
        // The check reports success in each row, also when the renewal failed. What differs is the
        // stored token.
        ASSERT_TRUE(f.store.ensure_fresh_twitch_token(f.id, f.clock));
        EXPECT_EQ(f.server.request_count(), 1u);
        if (c.cleared) EXPECT_FALSE(f.token());
        else EXPECT_EQ(f.token()->access_token, "old-access");
    }
}

TEST(TwitchCheck, TwoChecksAtOnceRefreshOnce) {
    TwitchFixture f(10);
    f.server.route("POST", "/oauth2/token", fakes::Response::json(R"({"access_token":"new","refresh_token":"r2","expires_in":3600,"scope":["a"]})"));
    // Either thread may come first. The other must then find the new token, whose 3600 s lie well
    // outside the margin, and send nothing. A second request would also present a refresh token
    // that r2 has already replaced.
    std::thread other([&] { EXPECT_TRUE(f.store.ensure_fresh_twitch_token(f.id, f.clock)); });
    EXPECT_TRUE(f.store.ensure_fresh_twitch_token(f.id, f.clock));
    other.join();
    EXPECT_EQ(f.server.request_count(), 1u);
    EXPECT_EQ(f.token()->refresh_token, "r2");
    EXPECT_EQ(f.token()->scopes, std::vector<std::string>{"a"});
}

TEST(TwitchCheck, UnknownAccountOrNoTokenDoesNothing) {
    TwitchFixture f(10);
    // An unknown account is not an error: the check succeeds without a request.
    ASSERT_TRUE(f.store.ensure_fresh_twitch_token(base::Uuid::new_v4(), f.clock));
    EXPECT_EQ(f.server.request_count(), 0u);
}

}  // namespace
