// The cape commands of a whole launcher State against a fake of the Minecraft services: the
// reading of the profile's capes, the worn one, putting one on and taking it off.

#include <gtest/gtest.h>

#include "commands/skin_world.hpp"
#include "commands/vanilla_cape_command.hpp"

namespace {

namespace cape = commands::vanilla_cape_command;
using nlohmann::json;

// Reads the answer without checking for an error, so it may be called only where success is
// already established.
json cape_answer(const Result<json>& r) { return json::parse(commands::answer_text(*r)); }
// A success gives a fixed text instead of reading an error that is not there, so an unexpected
// success shows up as a plain text difference.
std::string cape_error(const Result<json>& r) { return r ? std::string("(no error)") : r.error().message(); }

TEST(VanillaCapes, TheProfilesCapesAreReadLeniently) {
    skin_test::SkinWorld w;
    struct Case {
        const char* name;
        std::string profile;
        // Both expectations hold either an answer or an error text, because the loop turns each
        // outcome into one string.
        std::string owned;  // the answer, or the error text
        std::string worn;
    };
    // Each field falls back alone: a missing id reads as "unknown", a missing alias as the id, and
    // a URL that is no string as empty. Only the exact state "ACTIVE" means worn, so "c1" with
    // "active" is not. Two capes are marked worn, and the first of them, "c2", is the answer. An
    // entry that is no object is not skipped: the number 7 fails both commands despite the good
    // cape before it.
    const std::vector<Case> cases = {
        {"no capes", R"({"id": "x"})", "[]", "null"},
        {"capes no list", R"({"capes": {"id": "a"}})", "[]", "null"},
        {"one of each",
         R"({"capes": [{"id": "c1", "state": "active", "url": "u1", "alias": "Lower"},)"
         R"( {"id": "c2", "state": "ACTIVE", "url": "u2", "alias": "Worn", "extra": 1},)"
         R"( {"state": "ACTIVE", "url": 5}, {"id": "c4"}]})",
         R"([{"id":"c1","name":"Lower","description":null,"url":"u1","equipped":false,"obtained_at":null,"category":"unknown","active":false},)"
         R"({"id":"c2","name":"Worn","description":null,"url":"u2","equipped":true,"obtained_at":null,"category":"unknown","active":true},)"
         R"({"id":"unknown","name":"unknown","description":null,"url":"","equipped":true,"obtained_at":null,"category":"unknown","active":true},)"
         R"({"id":"c4","name":"c4","description":null,"url":"","equipped":false,"obtained_at":null,"category":"unknown","active":false}])",
         R"({"id":"c2","name":"Worn","description":null,"url":"u2","equipped":true,"obtained_at":null,"category":"unknown","active":true})"},
        {"a number among the capes", R"({"capes": [{"id": "c1"}, 7]})", "Other error: Invalid cape object format",
         "Other error: Invalid cape object format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        w.mojang.route("GET", "/minecraft/profile", fakes::Response::json(c.profile));
        // The world is shared by all rows, so the requests are forgotten before each one to keep
        // the count below exact.
        w.mojang.clear_requests();
        const auto owned = cape::get_owned_vanilla_capes({});
        EXPECT_EQ(owned ? commands::answer_text(*owned) : cape_error(owned), c.owned);
        const auto worn = cape::get_currently_equipped_vanilla_cape({});
        EXPECT_EQ(worn ? commands::answer_text(*worn) : cape_error(worn), c.worn);
        const auto sent = w.mojang.requests_to("/minecraft/profile");
        // One request for each of the two commands: the worn cape is read from a profile of its
        // own fetch and not from the answer before it.
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].header("Authorization"), "Bearer mc-token");
    }

    // The body is empty, so the message ends right after the dash and its space.
    w.mojang.route("GET", "/minecraft/profile", fakes::Response::text("", 401));
    EXPECT_EQ(cape_error(cape::get_owned_vanilla_capes({})),
              "Other error: Failed to fetch profile from Mojang: 401 Unauthorized - ");
    w.mojang.route("GET", "/minecraft/profile", fakes::Response::text("not json"));
    // Only the start is compared, because the rest is the text of the JSON parser.
    EXPECT_EQ(cape_error(cape::get_owned_vanilla_capes({})).rfind("Minecraft API error: ", 0), 0u);
}

// The presence of an id decides the method, not its content. An absent or null "capeId" takes the
// cape off with DELETE, while an empty string still counts as an id and is sent on with PUT.
TEST(VanillaCapes, AnIdPutsACapeOnAndNoIdTakesItOff) {
    skin_test::SkinWorld w;
    w.mojang.route("PUT", "/minecraft/profile/capes/active", fakes::Response::json("{}"));
    w.mojang.route("DELETE", "/minecraft/profile/capes/active", fakes::Response::json("{}"));
    struct Case {
        const char* name;
        json args;
        const char* method;
        const char* body;
    };
    const std::vector<Case> cases = {
        {"absent", json::object(), "DELETE", ""},
        {"null", {{"capeId", nullptr}}, "DELETE", ""},
        {"empty", {{"capeId", ""}}, "PUT", R"({"capeId":""})"},
        {"an id", {{"capeId", "c2"}}, "PUT", R"({"capeId":"c2"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        w.mojang.clear_requests();
        const auto r = cape::equip_vanilla_cape(c.args);
        // The error is read only when the assertion fails, since gtest evaluates the streamed text
        // just then.
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_TRUE(cape_answer(r).is_null());
        const auto sent = w.mojang.requests_to("/minecraft/profile/capes/active");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, c.method);
        EXPECT_EQ(sent[0].body, c.body);
        EXPECT_EQ(sent[0].header("Authorization"), "Bearer mc-token");
        // Taking a cape off sends no body, so there is a content type to check only for PUT.
        if (std::string(c.method) == "PUT") { EXPECT_EQ(sent[0].header("Content-Type"), "application/json"); }
    }
    // Both routes are replaced, so the two calls below fail in their own way. Each message names
    // the action, the status and the body of the answer.
    w.mojang.route("PUT", "/minecraft/profile/capes/active", fakes::Response::text("no such cape", 400));
    w.mojang.route("DELETE", "/minecraft/profile/capes/active", fakes::Response::text("", 500));
    EXPECT_EQ(cape_error(cape::equip_vanilla_cape({{"capeId", "zz"}})),
              "Other error: Failed to equip cape: 400 Bad Request - no such cape");
    EXPECT_EQ(cape_error(cape::equip_vanilla_cape({})), "Other error: Failed to unequip cape: 500 Internal Server Error - ");
}

TEST(VanillaCapes, SignedOutOnlyTheCatalogueAndTheRefreshAnswer) {
    skin_test::SkinWorld w({.accounts = false});
    // This text comes without the "Other error: " prefix that the failed requests above carry.
    const std::string signed_out = "User is not logged in, no credentials available!";
    EXPECT_EQ(cape_error(cape::get_owned_vanilla_capes({})), signed_out);
    EXPECT_EQ(cape_error(cape::get_currently_equipped_vanilla_cape({})), signed_out);
    EXPECT_EQ(cape_error(cape::equip_vanilla_cape({{"capeId", "c"}})), signed_out);
    // No request at all shows that the credentials are looked up before anything is sent. The
    // count is taken before the two commands below, which need no account.
    EXPECT_EQ(w.mojang.request_count(), 0u);
    EXPECT_EQ(commands::answer_text(*cape::get_vanilla_cape_info({})), "[]");
    EXPECT_TRUE(cape_answer(cape::refresh_vanilla_cape_data({})).is_null());
}

}  // namespace
