// The permission cache: the granting rule, and the four commands against a fake of the maker's
// permission service on 127.0.0.1 with a real State and account store.

#include <gtest/gtest.h>

#include "commands/permissions_command.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/recording_sink.hpp"
#include "state/accounts/minecraft_auth_store.hpp"
#include "state/state_manager.hpp"
#include "state/state_test_support.hpp"
#include "utils/endpoints.hpp"

namespace {

namespace perm = commands::permissions_command;
namespace auth = integrations::minecraft_auth;
using Json = nlohmann::json;

// SetUp stores Steve as the active account with a maker token and Alex as inactive without one, so
// switching between the two ids changes both who owns the cached nodes and whether a refresh has a
// token to send.
constexpr const char* kSteve = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr const char* kAlex = "11111111-2222-4333-8444-555555555555";

// Writes the cache directly, under its own mutex and without a request. The owner decides whose
// nodes these are: granted_nodes gives them to that account and to no other.
void set_cache(std::vector<std::string> nodes, std::optional<std::string> owner) {
    auto& c = perm::cache();
    std::unique_lock lock(c.mu);
    c.state = perm::PermissionCacheState{std::move(nodes), utils::Instant::now(), std::move(owner)};
}

// Needs no State or account store, because the active account is passed in as an argument.
TEST(Permissions, GrantingTable) {
    struct Case {
        const char* name;
        std::vector<std::string> cached;
        std::vector<std::string> requested;
        std::vector<std::string> granted;
    };
    const std::vector<Case> cases = {
        {"* grants everything", {"*"}, {"*", "x", "a.b.c", "tandel.staff"}, {"*", "x", "a.b.c", "tandel.staff"}},
        {"a.* grants below a, not a", {"a.*"}, {"a.b", "a.b.c", "a", "ab.c", "b.a"}, {"a.b", "a.b.c"}},
        {"a.b.c grants itself only", {"a.b.c"}, {"a.b.c", "a.b.c.d", "a.b", "a.*"}, {"a.b.c"}},
        {"a shallower wildcard grants a deep node", {"a.b.*", "x"}, {"a.b.c.d.e", "a.bc"}, {"a.b.c.d.e"}},
        {"order and duplicates of the request are kept", {"x", "a.b"}, {"x", "a.b", "x", "q"}, {"x", "a.b", "x"}},
        {"an empty request", {"*"}, {}, {}},
        {"nothing cached", {}, {"a", "*"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_cache(c.cached, kSteve);
        // The answer is the request filtered in its own order, not the cached list. With "a.*"
        // cached, "a.b" and "a.b.c" pass. "a" fails because the wildcard covers what is below it,
        // and "ab.c" fails because the dot is part of the match.
        EXPECT_EQ(perm::granted_nodes(c.requested, std::string(kSteve)), c.granted);
        // Another active account, or none, gets nothing from these nodes.
        EXPECT_TRUE(perm::granted_nodes(c.requested, std::string(kAlex)).empty());
        EXPECT_TRUE(perm::granted_nodes(c.requested, std::nullopt).empty());
    }
    set_cache({"a.*"}, kSteve);
    EXPECT_TRUE(perm::has_permission_internal("a.b", std::string(kSteve)));
    EXPECT_FALSE(perm::has_permission_internal("a", std::string(kSteve)));
    // The cache outlives the test, so Steve's nodes would otherwise still be there for whichever
    // test runs next in this process.
    perm::testing::reset_cache();
}

// The maker's permission service: answers per player from a table, checks the bearer token.
struct MakerApi {
    fakes::FakeServer server;
    // Guards answer, which the route handler copies out while a test may be replacing it through
    // set().
    std::mutex mu;
    // Unsorted and with a duplicate on purpose: a cache holding exactly ["a", "b"] then shows that
    // the refresh both sorted and deduplicated.
    fakes::Response answer = fakes::Response::json(R"(["b", "a", "b"])");

    MakerApi() {
        utils::Endpoints::set("maker_api", server.base_url());
        // Staging gets its own prefix, which has no route here, so a request sent to the wrong
        // base is not counted among those to the production path.
        utils::Endpoints::set("maker_api_staging", server.base_url() + "/staging");
        // The handler captures this, so the object must stay at its address for as long as the
        // server answers.
        server.route("GET", "/api/v1/core/permissions", [this](const fakes::Request&) {
            std::lock_guard lock(mu);
            return answer;
        });
    }
    ~MakerApi() { utils::Endpoints::reset(); }
    void set(fakes::Response r) {
        std::lock_guard lock(mu);
        answer = std::move(r);
    }
};

// A before_step hook: it answers an error for the step named SkinReconcile and lets the others go
// ahead.
Result<void> skip_reconcile(std::string_view step) {
    if (step == "SkinReconcile") return Err(AppError::other("not in this test"));
    return {};
}

// Member order matters. api is built before SetUp runs, so the endpoints already point at the fake
// when the State starts. root is declared first and so destroyed last, after s has let go of its
// reference to the State.
struct PermissionCommands : ::testing::Test {
    state_test::TempDir root;
    std::shared_ptr<fakes::RecordingSink> sink = std::make_shared<fakes::RecordingSink>();
    std::shared_ptr<state::State> s;
    MakerApi api;

    void SetUp() override {
        state::testing::reset_state();
        perm::testing::reset_cache();
        state::InitOptions o;
        o.root = root.path();
        o.event_sink = sink;
        o.before_step = skip_reconcile;
        (void)state::State::init(nullptr, o);
        s = state::State::try_get();
        // store() dereferences s, so a missing State has to end the set-up here.
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(store().update_or_insert(account(kSteve, "Steve", true, "maker-steve")));
        ASSERT_TRUE(store().update_or_insert(account(kAlex, "Alex", false, std::nullopt)));
    }
    void TearDown() override {
        perm::testing::reset_cache();
        state::testing::reset_state();
    }
    state::MinecraftAuthStore& store() { return *s->minecraft_account_manager; }

    // Builds a stored account. The id must be a valid UUID, as the parse result is dereferenced
    // unchecked. Without a token the production credentials stay unset, which is what makes a
    // refresh for Alex fail with NoCredentialsError.
    static state::Credentials account(const char* id, std::string name, bool active, std::optional<std::string> token) {
        state::Credentials c;
        c.id = *base::Uuid::parse(id);
        c.username = std::move(name);
        c.access_token = "mc";
        c.refresh_token = "rt";
        c.expires = *utils::parse_rfc3339("2099-01-01T00:00:00Z");
        c.mc_access_token_expires = *utils::parse_rfc3339("2099-01-01T00:00:00Z");  // no refresh
        c.active = active;
        if (token) c.tandel_credentials.production = state::TandelToken{*token};
        return c;
    }
    // Counts the events since the fixture was made, not since the last call, and checks on the way
    // that each one has no label and a null payload.
    int changed_events() const {
        int n = 0;
        for (const auto& e : sink->events())
            if (e.event == "permissions:changed") {
                EXPECT_FALSE(e.label);
                EXPECT_EQ(e.json, "null");
                ++n;
            }
        return n;
    }
    Json cached() { return *perm::get_cached_permissions(Json::object()); }
    bool has(const std::string& node) { return perm::has_permission({{"node", node}})->get<bool>(); }
};

TEST_F(PermissionCommands, RefreshFillsTheCacheSortedAndDeduplicated) {
    // Has to exist before the refresh, or the log line checked below would not be captured.
    state_test::ScopedCapture log;
    EXPECT_EQ(cached(), Json::parse(R"({"nodes": [], "last_fetched": null, "last_account_id": null})"));
    EXPECT_FALSE(has("a"));

    ASSERT_TRUE(perm::refresh_permissions(Json::object()));
    const auto requests = api.server.requests_to("/api/v1/core/permissions");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer maker-steve");
    EXPECT_EQ(requests[0].param("uuid"), kSteve);

    const auto c = cached();
    EXPECT_EQ(c["nodes"], Json::parse(R"(["a", "b"])"));
    EXPECT_EQ(c["last_account_id"], kSteve);
    ASSERT_TRUE(c["last_fetched"].is_string());
    EXPECT_TRUE(utils::parse_rfc3339(c["last_fetched"].get<std::string>()));
    // The count is taken after deduplication: three nodes were sent, two are cached.
    EXPECT_TRUE(log->has(std::string("[Permissions] Cached 2 node(s) for ") + kSteve));
    EXPECT_EQ(changed_events(), 1);

    EXPECT_TRUE(has("a"));
    // "c" is not cached and drops out, while the repeated "a" stays, since the request is filtered
    // and not turned into a set.
    EXPECT_EQ(*perm::get_granted_permissions({{"nodes", {"a", "c", "b", "a"}}}), Json::parse(R"(["a", "b", "a"])"));
}

TEST_F(PermissionCommands, FailuresLeaveTheCache) {
    ASSERT_TRUE(perm::refresh_permissions(Json::object()));
    // The snapshot includes last_fetched, so a failed refresh that did no more than move the
    // timestamp would also fail the comparisons below.
    const Json before = cached();

    struct Case {
        const char* name;
        fakes::Response answer;
        ErrorKind kind;
    };
    const std::vector<Case> cases = {
        {"401 with the maker's error body", fakes::Response::json(R"({"translatableKey": "error.unauthorized"})", 401),
         ErrorKind::ApiError},
        {"not an array of strings", fakes::Response::json(R"(["a", 1])"), ErrorKind::ParseError},
        {"not JSON", fakes::Response::text("<html>"), ErrorKind::ParseError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        api.set(c.answer);
        auto r = perm::refresh_permissions(Json::object());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), c.kind);
        if (c.kind == ErrorKind::ApiError) {
            // The status is read from the error's typed payload, so the kind alone is not enough:
            // the 401 must survive the trip from the service to the caller.
            const auto* info = std::get_if<error::ApiErrorInfo>(&r.error().payload());
            ASSERT_NE(info, nullptr);
            EXPECT_EQ(info->status, 401);
        }
        EXPECT_EQ(cached(), before);
    }
    EXPECT_EQ(changed_events(), 1);  // only the first, successful refresh

    // An account without a maker token for the mode.
    ASSERT_TRUE(store().set_active_account(*base::Uuid::parse(kAlex)));
    auto r = perm::refresh_permissions(Json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::NoCredentialsError);
    EXPECT_EQ(cached(), before);
}

// No refresh follows the switch. The nodes stop counting because their owner is compared with the
// active account at each question, not because anything cleared them.
TEST_F(PermissionCommands, AfterASwitchTheOldNodesGrantNothing) {
    ASSERT_TRUE(perm::refresh_permissions(Json::object()));
    ASSERT_TRUE(has("a"));
    ASSERT_TRUE(store().set_active_account(*base::Uuid::parse(kAlex)));
    EXPECT_FALSE(has("a"));
    EXPECT_EQ(*perm::get_granted_permissions({{"nodes", {"a", "b"}}}), Json::array());
    // The cache itself is answered as it is.
    EXPECT_EQ(cached()["last_account_id"], kSteve);
    EXPECT_EQ(cached()["nodes"], Json::parse(R"(["a", "b"])"));
    // Back to the account the nodes belong to.
    ASSERT_TRUE(store().set_active_account(*base::Uuid::parse(kSteve)));
    // Granted again without a new request, which shows that the switch left the nodes in place.
    EXPECT_TRUE(has("b"));
}

TEST_F(PermissionCommands, NoActiveAccountClearsTheCacheAndTellsTheWindows) {
    ASSERT_TRUE(perm::refresh_permissions(Json::object()));
    ASSERT_TRUE(store().remove_account(*base::Uuid::parse(kSteve)));
    // Alex has to go too, so that no account is left that could be the active one.
    ASSERT_TRUE(store().remove_account(*base::Uuid::parse(kAlex)));
    // Having no account is a success that empties the cache, unlike an active account without a
    // token, which is an error that leaves it alone.
    ASSERT_TRUE(perm::refresh_permissions(Json::object()));
    EXPECT_EQ(cached(), Json::parse(R"({"nodes": [], "last_fetched": null, "last_account_id": null})"));
    // One event for the fill and one for the clearing.
    EXPECT_EQ(changed_events(), 2);
    // Still the single request of the first refresh: the clearing never asked the service.
    EXPECT_EQ(api.server.requests_to("/api/v1/core/permissions").size(), 1u);
}

}  // namespace
