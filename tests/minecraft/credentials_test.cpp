// Which account a launch plays with: the profile's preferred account, the active one, or one
// named by UUID or player name, over a real account store in a temporary root.
#include <gtest/gtest.h>

#include <functional>

#include "fakes/fake_server.hpp"
#include "minecraft/launch/credentials.hpp"
#include "state/state_manager.hpp"
#include "state/state_test_support.hpp"
#include "utils/endpoints.hpp"

namespace {

namespace auth = integrations::minecraft_auth;
namespace cred = minecraft::launch::credentials;
using state_test::TempDir;

constexpr const char* kSteve = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr const char* kAlex = "11111111-2222-4333-8444-555555555555";
// No row stores an account under this id. The same text returns further down as a player name, to
// show that a UUID is not looked up among names.
constexpr const char* kGone = "99999999-2222-4333-8444-555555555555";
constexpr const char* kNoCredentials = "User is not logged in, no credentials available!";

// Given to the State's start-up as its before_step hook: it answers one step name with an error
// and lets the others go on.
Result<void> skip_reconcile(std::string_view step) {
    if (step == "SkinReconcile") return Err(AppError::other("not in this test"));
    return {};
}

// Tokens far from expiry: nothing is refreshed; `stale` forces a refresh request.
state::Credentials credential_of(const char* id, std::string name, bool active, bool stale = false) {
    state::Credentials c;
    // The parse result is dereferenced unchecked, so `id` must be a well-formed UUID.
    c.id = *base::Uuid::parse(id);
    c.username = std::move(name);
    // Uses the member, since `name` has already been moved from. The token carries the player's
    // name, "mc-token-Steve" for Steve, so a test can tell whose token it was handed.
    c.access_token = "mc-token-" + c.username;
    c.refresh_token = "refresh-" + c.username;
    c.expires = *utils::parse_rfc3339("2099-01-01T00:00:00Z");
    c.active = active;
    // This is the expiry that makes an account stale: it is left at its default then, while
    // `expires` lies in 2099 either way.
    if (!stale) c.mc_access_token_expires = *utils::parse_rfc3339("2099-01-01T00:00:00Z");
    return c;
}

// Each test works on a State created by start(), which may be called many times in one test. SetUp
// redirects the sign-in endpoint before the first start, so a refresh goes to the fake server.
struct Credentials : ::testing::Test {
    // Optional so that start() can drop the old directory and create another within the same test.
    std::optional<TempDir> root;
    state_test::ScopedCapture log;
    std::shared_ptr<state::State> st;
    // The sign-in service refuses every refresh, so a stale account's refresh fails.
    fakes::FakeServer server;

    void SetUp() override {
        auth::AuthTimings t;
        // Keeps the pause between attempts at 10 ms, so rows whose refresh fails do not slow the
        // test down.
        t.retry_pause = std::chrono::milliseconds(10);
        auth::set_auth_timings(t);
        server.route("POST", "/consumers/oauth2/v2.0/token", fakes::Response::json(R"({"error":"invalid_grant"})", 400));
        utils::Endpoints::set("microsoft_login", server.base_url());
        start({});
    }
    // The timings, the endpoint and the State are global to the process, so they are put back for
    // the tests that follow.
    void TearDown() override {
        auth::set_auth_timings({});
        utils::Endpoints::reset();
        state::testing::reset_state();
    }
    // A fresh State over a fresh root holding these accounts.
    void start(const std::vector<state::Credentials>& accounts) {
        // Order matters: this reference and the global State are let go before their directory is,
        // and only then is a new root made. Accounts of an earlier row therefore cannot show up in
        // a later one.
        st.reset();
        state::testing::reset_state();
        root.reset();
        root.emplace();
        state::InitOptions o;
        o.root = root->path();
        o.before_step = skip_reconcile;
        (void)state::State::init(nullptr, o);
        // The result of init is ignored above, so this lookup and the null check decide whether
        // the State can be used.
        st = state::State::try_get();
        ASSERT_NE(st, nullptr);
        // Inserted in the order given, which rows rely on: with nobody flagged active, the first
        // stored account is the one expected.
        for (const auto& a : accounts) ASSERT_TRUE(st->minecraft_account_manager->update_or_insert(a).has_value());
        // Drops what start-up and the inserts logged, so the messages examined later come from the
        // call under test.
        log->clear();
    }
};

TEST_F(Credentials, ForAProfile) {
    struct Case {
        const char* name;
        std::vector<state::Credentials> accounts;
        std::optional<const char*> preferred;
        std::optional<std::string> username;  // none: the launch fails with NoCredentialsError
        // The start of the expected warning. None means that the log is not examined for that row,
        // not that it must be empty.
        std::optional<std::string> warning;
    };
    // Take the row with the failing preferred refresh: Alex is preferred but stale, the server
    // answers 400, one warning is logged and Steve, the active account, is returned. If the active
    // account's own refresh fails, nothing is left to fall back to.
    const Case cases[] = {
        {"no preferred account: the active one", {credential_of(kSteve, "Steve", false), credential_of(kAlex, "Alex", true)},
         std::nullopt, "Alex", std::nullopt},
        {"preferred account found", {credential_of(kSteve, "Steve", false), credential_of(kAlex, "Alex", true)}, kSteve, "Steve",
         std::nullopt},
        {"missing preferred account: the active one", {credential_of(kSteve, "Steve", true)}, kGone, "Steve",
         std::string("[Command] Preferred account ") + kGone + " not found. Falling back to global active account."},
        {"preferred refresh fails: the active one", {credential_of(kSteve, "Steve", true), credential_of(kAlex, "Alex", false, true)},
         kAlex, "Steve", std::string("[Command] Error getting/refreshing preferred account: ")},
        {"none flagged active: the first stored", {credential_of(kAlex, "Alex", false), credential_of(kSteve, "Steve", false)},
         std::nullopt, "Alex", std::nullopt},
        {"no accounts at all", {}, std::nullopt, std::nullopt, std::nullopt},
        {"no accounts, preferred set", {}, kSteve, std::nullopt,
         std::string("[Command] Preferred account ") + kSteve + " not found. Falling back to global active account."},
        {"the active account's refresh fails", {credential_of(kSteve, "Steve", true, true)}, std::nullopt, std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.accounts);
        state::profile_state::Profile profile;
        // With no preference the id stays unset, which is a different case from an id that the
        // store does not know.
        if (c.preferred) profile.preferred_account_id = base::Uuid::parse(*c.preferred);
        auto r = cred::resolve_credentials_for_profile(*st, profile, false);
        if (c.username) {
            ASSERT_TRUE(r.has_value()) << r.error().message();
            EXPECT_EQ(r->username, *c.username);
            // Checks the token as well as the name, so a result mixing two accounts would fail.
            EXPECT_EQ(r->access_token, "mc-token-" + *c.username);
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().kind(), ErrorKind::NoCredentialsError);
            EXPECT_EQ(r.error().message(), kNoCredentials);
            // The text must also survive conversion to the command's error unchanged, since that
            // conversion is a separate step.
            EXPECT_EQ(CommandError::from(r.error()).message, kNoCredentials);
        }
        if (c.warning) {
            int found = 0;
            // rfind with position 0 matches only at the start of a message, so this counts
            // warnings beginning with the prefix. Exactly one is expected, so a warning logged
            // twice fails too.
            for (const auto& w : log->messages(tandel_logging::Level::Warn)) found += w.rfind(*c.warning, 0) == 0;
            EXPECT_EQ(found, 1) << *c.warning;
        }
    }
}

// The caller gets the general no-credentials error while the refresh failure itself appears only
// in the log. A default profile is passed, so the path without a preferred account is taken.
TEST_F(Credentials, TheActiveAccountsErrorIsOnlyLogged) {
    start({credential_of(kSteve, "Steve", true, true)});
    auto r = cred::resolve_credentials_for_profile(*st, {}, false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), kNoCredentials);
    EXPECT_TRUE(log->has("Error getting active account: "));
    EXPECT_TRUE(log->has("[Command] No preferred account set. Using global active account."));
}

// Unlike the profile path, a named account has no fallback: a miss or a failed refresh is the
// result, even when another account is active.
TEST_F(Credentials, ForANamedAccount) {
    struct Case {
        const char* name;
        std::vector<state::Credentials> accounts;
        std::string account;
        std::optional<const char*> id;   // the account chosen
        // When both this and `id` are none, the row expects the refresh error and only its kind is
        // checked.
        std::optional<std::string> error;  // display text
    };
    const std::string upper_steve = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
    // Text that parses as a UUID is looked up by id alone, so the player whose name is that very
    // UUID is not found. For names, "STEVE" fits both "steve" and "Steve", and the one stored
    // first wins although the other is active.
    const Case cases[] = {
        {"exact name", {credential_of(kSteve, "Steve", true), credential_of(kAlex, "Alex", false)}, "Alex", kAlex, std::nullopt},
        {"name case ignored", {credential_of(kSteve, "Steve", true), credential_of(kAlex, "Alex", false)}, "aLEX", kAlex, std::nullopt},
        {"the earlier of two names differing in case wins",
         {credential_of(kAlex, "steve", false), credential_of(kSteve, "Steve", true)}, "STEVE", kAlex, std::nullopt},
        {"UUID", {credential_of(kSteve, "Steve", true)}, kSteve, kSteve, std::nullopt},
        {"upper-case UUID", {credential_of(kSteve, "Steve", true)}, upper_steve, kSteve, std::nullopt},
        {"UUID without hyphens", {credential_of(kSteve, "Steve", true)}, "0ad820e8fd0e642d613167fc5824b43c", kSteve,
         std::nullopt},
        {"unknown UUID, quoted as typed, even when a player has it as name",
         {credential_of(kSteve, "99999999-2222-4333-8444-555555555555", true)}, "99999999-2222-4333-8444-555555555555",
         std::nullopt, "Other error: No account with UUID '99999999-2222-4333-8444-555555555555'"},
        {"unknown name", {credential_of(kSteve, "Steve", true), credential_of(kAlex, "Alex", false)}, "Herobrine", std::nullopt,
         "Other error: No account named 'Herobrine'. Available: Steve, Alex"},
        {"empty store", {}, "x", std::nullopt, "Other error: No account named 'x'. Available: <none>"},
        {"the named account's refresh fails", {credential_of(kAlex, "Alex", false, true)}, "alex", std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.accounts);
        auto r = cred::resolve_credentials_for_account(*st, c.account, false);
        if (c.id) {
            ASSERT_TRUE(r.has_value()) << r.error().message();
            // Compares ids, because in the row with "steve" and "Steve" the names differ only in
            // case.
            EXPECT_EQ(r->id, *base::Uuid::parse(*c.id));
            EXPECT_TRUE(log->has("[CLI --account] launching as '" + r->username + "' (" + r->id.to_string() + ")"));
        } else if (c.error) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().kind(), ErrorKind::Other);
            EXPECT_EQ(r.error().message(), *c.error);
        } else {
            // the store's own refresh error passes through
            ASSERT_FALSE(r.has_value());
            // Shows that the refresh error was turned neither into the "No account named" kind nor
            // into the general one used on the profile path.
            EXPECT_NE(r.error().kind(), ErrorKind::Other);
            EXPECT_NE(r.error().kind(), ErrorKind::NoCredentialsError);
        }
    }
}

}  // namespace
