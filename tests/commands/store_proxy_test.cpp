// The store proxy against a fake store and a fake Mojang session service on 127.0.0.1: the
// allow-list, public and signed paths, the sign-in handshake, the token kept per account and
// its one renewal, and the answers handed back.

#include <gtest/gtest.h>

#include "commands/skin_world.hpp"
#include "commands/zarvo_store_command.hpp"
#include "fakes/command_call.hpp"
#include "main/command_dispatcher.hpp"

namespace {

namespace store = commands::zarvo_store_command;
using nlohmann::json;

// The mojang fake serves this path because SkinWorld points "mojang_session" at it. The tests also
// count requests to it, so one hit here stands for one attempt at the sign-in handshake.
constexpr const char* kJoin = "/session/minecraft/join";

// A signed-in launcher with the store on a fake that signs in with server id "sid" and hands
// out the tokens "tok1", "tok2", ... in turn.
class StoreWorld : public skin_test::SkinWorld {
public:
    // SkinWorld's constructor has already built the State and set the other endpoints when this
    // body runs. Tokens are kept behind free functions, not in this object, so they are dropped
    // here and again in the destructor. A token left by another test would skip the handshake and
    // upset the request counts and the "tok1" numbering.
    explicit StoreWorld(skin_test::Options o = {}) : SkinWorld(o) {
        store::forget_tokens();
        utils::Endpoints::set("store_base", shop.base_url());
        shop.route("POST", "/auth/start", fakes::Response::json(R"({"serverId": "sid"})"));
        // The number is raised before it is used, so the first finished handshake gives "tok1" and
        // the next "tok2". The digit in a token therefore tells how many sign-ins this world has
        // completed, which the renewal test relies on.
        shop.route("POST", "/auth/finish", [this](const fakes::Request&) {
            return fakes::Response::json(json{{"token", "tok" + std::to_string(++issued)}}.dump());
        });
        mojang.route("POST", kJoin, fakes::Response::status_only(204));
    }
    ~StoreWorld() { store::forget_tokens(); }

    fakes::FakeServer shop;
    std::atomic<int> issued{0};
};

// Flattens a result to one line, so that a table of cases can compare value, kind, status and
// message at once. A missing status shows as "-": an unusable store answer reads "error StoreError
// - bad answer from store", while a refused path reads "error StoreError 403 not allowed: GET
// Store".
std::string outcome(const store::StoreResult<json>& r) {
    if (r) return "ok " + r->dump();
    return "error " + r.error().kind + " " + (r.error().status ? std::to_string(*r.error().status) : "-") + " " +
           r.error().message;
}

TEST(StoreProxy, OnlyTheAllowListPassesAndNothingElseIsSent) {
    StoreWorld w;
    w.shop.route("GET", "/store", fakes::Response::json(R"({"offers": []})"));
    w.shop.route("GET", "/ranks", fakes::Response::json("[1, 2]"));
    w.shop.route("GET", "/catalog/file", fakes::Response::json(R"({"index": true})"));
    struct Case {
        const char* method;
        const char* path;
        std::string outcome;
    };
    // The method is matched without regard to case and the path exactly, query included: "GeT"
    // passes, but "Store", "store/" and the "%2F" spelling of an allowed query do not. The refusal
    // shows the method in upper case and the path as given. Upper-casing follows Unicode, so the
    // one letter "ß" becomes two and "straße" reads "STRASSE".
    const std::vector<Case> cases = {
        {"get", "store", R"(ok {"offers":[]})"},
        {"GeT", "ranks", "ok [1,2]"},
        {"GET", "catalog/file?path=cosmetics/index.json", R"(ok {"index":true})"},
        {"GET", "Store", "error StoreError 403 not allowed: GET Store"},
        {"GET", "store/", "error StoreError 403 not allowed: GET store/"},
        {"GET", "/store", "error StoreError 403 not allowed: GET /store"},
        {"GET", " store", "error StoreError 403 not allowed: GET  store"},
        {"post", "store", "error StoreError 403 not allowed: POST store"},
        {"GET", "catalog/file?path=cosmetics/other.json", "error StoreError 403 not allowed: GET catalog/file?path=cosmetics/other.json"},
        {"GET", "catalog/file?path=cosmetics%2Findex.json",
         "error StoreError 403 not allowed: GET catalog/file?path=cosmetics%2Findex.json"},
        {"DELETE", "account", "error StoreError 403 not allowed: DELETE account"},
        {"GET", "store/buy", "error StoreError 403 not allowed: GET store/buy"},
        {"straße", "store", "error StoreError 403 not allowed: STRASSE store"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        // Both fakes are cleared for each case, so the counts below belong to this case alone. A
        // refused path must leave the store without a request and the session service without a
        // join, which shows that the check comes before the sign-in.
        w.shop.clear_requests();
        w.mojang.clear_requests();
        EXPECT_EQ(outcome(store::store_request(c.method, c.path, std::nullopt)), c.outcome);
        const auto sent = w.shop.requests();
        if (c.outcome.starts_with("ok")) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].method, "GET");
            EXPECT_EQ(sent[0].target, std::string("/") + c.path);
            EXPECT_EQ(sent[0].header("Authorization"), "");  // public: no token, no sign-in
        } else {
            EXPECT_TRUE(sent.empty());
        }
        EXPECT_TRUE(w.mojang.requests_to(kJoin).empty());
    }
}

TEST(StoreProxy, PublicPathsNeedNoAccountAndSignedOnesDo) {
    // With accounts off, "accounts.json" holds an empty list, so no player can sign in. The public
    // path still answers, and the body handed to the GET is dropped before sending.
    StoreWorld w({.accounts = false});
    w.shop.route("GET", "/store", fakes::Response::json(R"({"offers": 1})"));
    EXPECT_EQ(outcome(store::store_request("GET", "store", json{{"ignored", true}})), R"(ok {"offers":1})");
    EXPECT_EQ(w.shop.requests().at(0).body, "");  // a GET sends no body
    // Cleared so that the emptiness check at the end covers the two signed paths alone. They fail
    // with 401 before anything is sent, even the "/auth/start" challenge.
    w.shop.clear_requests();
    EXPECT_EQ(outcome(store::store_request("GET", "account", std::nullopt)), "error StoreError 401 not signed in");
    EXPECT_EQ(outcome(store::store_request("POST", "store/buy", json{{"item", 1}})), "error StoreError 401 not signed in");
    EXPECT_TRUE(w.shop.requests().empty());
}

TEST(StoreProxy, AnswersArePassedOnAndFailuresCarryTheStatus) {
    StoreWorld w;
    struct Case {
        const char* name;
        fakes::Response answer;
        std::string outcome;
    };
    // A 2xx answer is a success whatever its body: an empty or unreadable one gives null. A
    // failure keeps its HTTP status and takes its message from "error" if that is a non-empty
    // string. A number such as 5, an empty string or a body that is not JSON falls back to
    // "request failed".
    const std::vector<Case> cases = {
        {"2xx empty", fakes::Response::text("", 200), "ok null"},
        {"2xx not JSON", fakes::Response::text("<html>", 201), "ok null"},
        {"2xx text value", fakes::Response::json(R"("hello")"), R"(ok "hello")"},
        {"500 with an error text", fakes::Response::json(R"({"error": "x"})", 500), "error StoreError 500 x"},
        {"400 not JSON", fakes::Response::text("bad", 400), "error StoreError 400 request failed"},
        {"400 error not a text", fakes::Response::json(R"({"error": 5})", 400), "error StoreError 400 request failed"},
        {"403 empty error text", fakes::Response::json(R"({"error": ""})", 403), "error StoreError 403 request failed"},
        {"404 empty", fakes::Response::text("", 404), "error StoreError 404 request failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        w.shop.route("GET", "/ranks", c.answer);
        EXPECT_EQ(outcome(store::store_request("GET", "ranks", std::nullopt)), c.outcome);
    }

    // A POST without body sends the empty object, one with a body sends it; both as JSON.
    w.shop.route("POST", "/streak/claim", fakes::Response::json(R"({"claimed": true})"));
    EXPECT_EQ(outcome(store::store_request("POST", "streak/claim", std::nullopt)), R"(ok {"claimed":true})");
    EXPECT_EQ(outcome(store::store_request("post", "streak/claim", json{{"day", 3}})), R"(ok {"claimed":true})");
    const auto claims = w.shop.requests_to("/streak/claim");
    ASSERT_EQ(claims.size(), 2u);
    EXPECT_EQ(claims[0].body, "{}");
    EXPECT_EQ(claims[1].body, R"({"day":3})");
    EXPECT_EQ(claims[0].header("Content-Type"), "application/json");

    // No store at all.
    w.shop.stop();
    // With the fake stopped there is no HTTP answer, so the error must carry no status. That is
    // how a caller tells an unreachable store from one that refused.
    const auto down = store::store_request("GET", "store", std::nullopt);
    ASSERT_FALSE(down);
    EXPECT_TRUE(down.error().message.starts_with("store not reachable: ")) << down.error().message;
    EXPECT_FALSE(down.error().status);
}

// The first call runs the whole handshake: start at the store, join at the session service, finish
// at the store. The second finds the kept token and goes straight to "/account", so each handshake
// request is counted once while "/account" gets "Bearer tok1" throughout.
TEST(StoreProxy, TheSignInJoinsTheSessionAndItsTokenIsReused) {
    StoreWorld w;
    w.shop.route("GET", "/account", fakes::Response::json(R"({"coins": 3})"));
    EXPECT_EQ(outcome(store::store_request("GET", "account", std::nullopt)), R"(ok {"coins":3})");
    EXPECT_EQ(outcome(store::store_request("GET", "account", std::nullopt)), R"(ok {"coins":3})");

    EXPECT_EQ(w.shop.requests_to("/auth/start").size(), 1u);
    EXPECT_EQ(w.shop.requests_to("/auth/start").at(0).header("Authorization"), "");
    const auto joins = w.mojang.requests_to(kJoin);
    ASSERT_EQ(joins.size(), 1u);
    // The bodies are compared as text, which works because nlohmann::json writes object keys in
    // sorted order. The profile goes out as the UUID without hyphens, although the token is looked
    // up below by the hyphenated one.
    EXPECT_EQ(joins[0].body, std::string(R"({"accessToken":"mc-token","selectedProfile":")") + skin_test::kPlain +
                                 R"(","serverId":"sid"})");
    const auto finishes = w.shop.requests_to("/auth/finish");
    ASSERT_EQ(finishes.size(), 1u);
    EXPECT_EQ(finishes[0].body, R"({"name":"Steve","serverId":"sid"})");
    for (const auto& r : w.shop.requests_to("/account")) EXPECT_EQ(r.header("Authorization"), "Bearer tok1");
    EXPECT_EQ(store::stored_token(skin_test::kPlayer), "tok1");
}

TEST(StoreProxy, A401RenewsTheTokenOnceAndResends) {
    StoreWorld w;
    // The first request with tok1 is refused, the resend with tok2 passes.
    w.shop.route("POST", "/store/buy", [](const fakes::Request& r) {
        if (r.header("Authorization") == "Bearer tok1") return fakes::Response::text("", 401);
        return fakes::Response::json(R"({"bought": ")" + r.header("Authorization") + "\"}");
    });
    // Trace: the handshake gives tok1, the purchase is refused with 401, a second handshake gives
    // tok2, and the same body is sent again. That makes two requests to "/store/buy" and two to
    // "/auth/finish".
    EXPECT_EQ(outcome(store::store_request("POST", "store/buy", json{{"item", "x"}})), R"(ok {"bought":"Bearer tok2"})");
    EXPECT_EQ(w.shop.requests_to("/store/buy").size(), 2u);
    EXPECT_EQ(w.shop.requests_to("/store/buy").at(1).body, R"({"item":"x"})");
    EXPECT_EQ(w.shop.requests_to("/auth/finish").size(), 2u);
    EXPECT_EQ(store::stored_token(skin_test::kPlayer), "tok2");

    // Refused again after the renewal: the 401 is the answer, the renewed token stays.
    w.shop.route("POST", "/milestone/claim", fakes::Response::json(R"({"error": "expired"})", 401));
    // This call starts with the kept tok2, is refused, renews to tok3 and is refused again. The
    // counters were not cleared, so "/auth/finish" stands at 3: two from the purchase and one from
    // here. A third send would show as a count above 2.
    EXPECT_EQ(outcome(store::store_request("POST", "milestone/claim", std::nullopt)), "error StoreError 401 expired");
    EXPECT_EQ(w.shop.requests_to("/milestone/claim").size(), 2u);
    EXPECT_EQ(w.shop.requests_to("/auth/finish").size(), 3u);
    EXPECT_EQ(store::stored_token(skin_test::kPlayer), "tok3");
}

TEST(StoreProxy, AFailedSignInStoresNoToken) {
    StoreWorld w;
    w.shop.route("GET", "/account", fakes::Response::json("{}"));
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string outcome;
    };
    // The cases share one world and run in order, each changing routes the earlier ones left
    // behind. The second must restore the join that the first refused, and the last must restore
    // "/auth/start", or they would fail at an earlier step than the one they name. When reordering
    // them, move these repairs too.
    const std::vector<Case> cases = {
        {"Mojang refuses the join", [&] { w.mojang.route("POST", kJoin, fakes::Response::text("", 403)); },
         "error StoreError 403 Mojang rejected the sign-in"},
        {"no server id",
         [&] {
             w.mojang.route("POST", kJoin, fakes::Response::status_only(204));
             w.shop.route("POST", "/auth/start", fakes::Response::json(R"({"serverId": 7})"));
         },
         "error StoreError - bad answer from store"},
        {"the challenge fails",
         [&] { w.shop.route("POST", "/auth/start", fakes::Response::json(R"({"error": "closed"})", 503)); },
         "error StoreError 503 closed"},
        {"no token",
         [&] {
             w.shop.route("POST", "/auth/start", fakes::Response::json(R"({"serverId": "sid"})"));
             w.shop.route("POST", "/auth/finish", fakes::Response::json(R"({"tok": "x"})"));
         },
         "error StoreError - bad answer from store"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        w.shop.clear_requests();
        EXPECT_EQ(outcome(store::store_request("GET", "account", std::nullopt)), c.outcome);
        EXPECT_FALSE(store::stored_token(skin_test::kPlayer));
        EXPECT_TRUE(w.shop.requests_to("/account").empty());
    }
    // The session service cannot be reached.
    utils::Endpoints::set("mojang_session", "http://127.0.0.1:1");
    const auto down = store::store_request("GET", "account", std::nullopt);
    ASSERT_FALSE(down);
    EXPECT_TRUE(down.error().message.starts_with("Mojang not reachable: ")) << down.error().message;
    EXPECT_FALSE(store::stored_token(skin_test::kPlayer));
}

TEST(StoreProxy, TheCommandAnswersStoreErrorsWithTheirStatus) {
    StoreWorld w;
    auto d = app::CommandDispatcher::with_launcher_commands();
    auto a = fakes::dispatch_and_wait(*d, "zarvo_store_request", {{"method", "GET"}, {"path", "Store"}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json(), json({{"message", "not allowed: GET Store"}, {"kind", "StoreError"}, {"status", 403}}));
    w.shop.route("GET", "/ranks", fakes::Response::json(R"([{"name": "gold"}])"));
    // A null "body" is accepted like an absent one. A missing "path", below, fails while the
    // arguments are read, so that answer is a plain text and not the object with message, kind and
    // status.
    a = fakes::dispatch_and_wait(*d, "zarvo_store_request", {{"method", "GET"}, {"path", "ranks"}, {"body", nullptr}});
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.text, R"([{"name":"gold"}])");
    a = fakes::dispatch_and_wait(*d, "zarvo_store_request", {{"method", "GET"}});
    EXPECT_EQ(a.json(), "invalid args `path` for command `zarvo_store_request`: command zarvo_store_request missing required key path");
}

}  // namespace
