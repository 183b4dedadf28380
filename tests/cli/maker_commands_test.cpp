// The account context of maker-API commands and the crash-log check against a fake of the
// maker's crash-log service, with a real State and account store.

#include <gtest/gtest.h>

#include "cli/cli_test_support.hpp"
#include "commands/command_args.hpp"
#include "commands/request_context.hpp"
#include "commands/tdx_commands.hpp"

namespace {

using Json = nlohmann::json;
using cli_test::account;
using cli_test::kAlex;
using cli_test::kSteve;

// Joins the gtest fixture with StateFixture, so each TEST_F starts with a new State and an empty
// account store.
struct AccountContext : ::testing::Test, cli_test::StateFixture {};

// One sequence in which the steps build on each other: accounts stored early are used by the later
// ones, so their order matters.
TEST_F(AccountContext, ModeTokenAndAccount) {
    ASSERT_TRUE(state);
    namespace rc = commands::request_context;
    // The same text serves for no account and for an account without a token of the current mode.
    const char* kNoCredentials = "User is not logged in, no credentials available!";

    auto none = rc::account_ctx();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), kNoCredentials);

    // Stored accounts, none flagged active: the first becomes active and is saved.
    ASSERT_TRUE(store().update_or_insert(account(kSteve, "Steve", false, "prod-steve", "exp-steve")));
    // Stored second, so "first" below can only mean Steve.
    ASSERT_TRUE(store().update_or_insert(account(kAlex, "Alex", false, "prod-alex")));
    auto first = rc::account_ctx();
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->token, "prod-steve");
    EXPECT_FALSE(first->experimental);
    EXPECT_EQ(first->account_uuid, base::Uuid::parse(kSteve));
    // Asking for the context changed the store: the chosen account is now flagged active.
    EXPECT_EQ(store().active_account_id(), base::Uuid::parse(kSteve));
    // A second store on the same file shows that the choice reached the disk and not just memory.
    state::MinecraftAuthStore reloaded(store().path());
    ASSERT_TRUE(reloaded.load());
    EXPECT_EQ(reloaded.active_account_id(), base::Uuid::parse(kSteve));

    // Switching the mode switches the token slot and the flag.
    set_experimental(true);
    // The mode is read on each call, so the same account answers with its other token without
    // signing in again.
    auto exp = rc::account_ctx();
    ASSERT_TRUE(exp);
    EXPECT_EQ(exp->token, "exp-steve");
    EXPECT_TRUE(exp->experimental);

    // Experimental mode with only a production token.
    ASSERT_TRUE(store().set_active_account(*base::Uuid::parse(kAlex)));
    // Alex was stored without an experimental token, and the production one is not used instead.
    auto alex = rc::account_ctx();
    ASSERT_FALSE(alex);
    EXPECT_EQ(alex.error().message(), kNoCredentials);
    set_experimental(false);
    // The same account works again in production mode, so it was the empty slot that failed and
    // not the switch of account.
    ASSERT_TRUE(rc::account_ctx());
    EXPECT_EQ(rc::account_ctx()->token, "prod-alex");
}

struct CrashLog : ::testing::Test, cli_test::StateFixture {
    fakes::FakeServer server;
    // The keys are deliberately out of order and one value is null, so sorting, or dropping nulls,
    // would change the text. The constructor uses this member, which is initialised before its
    // body runs.
    const std::string answer = R"({"status":"known","zeta":{"b":1,"a":[2]},"classification":"tdx-own","alpha":null})";
    CrashLog() {
        utils::Endpoints::set("maker_crashlog", server.base_url());
        utils::Endpoints::set("maker_crashlog_staging", server.base_url() + "/staging");
        server.route("POST", "/api/v1/discord/crashlog/check", fakes::Response::json(answer));
        // A different answer from production, so the result alone tells which base was used.
        server.route("POST", "/staging/api/v1/discord/crashlog/check", fakes::Response::json(R"({"staging":true})"));
    }
    // The endpoints are shared by the whole process, so they are reset before the server they
    // point to goes away.
    ~CrashLog() { utils::Endpoints::reset(); }
    // Calls the command as the frontend would, with the payload under its argument name.
    Result<Json> check(Json payload) {
        // Carries the command name that the argument errors quote, and stays open until the call
        // has returned.
        commands::args::CallScope scope("check_crash_log_command");
        return commands::tdx_commands::check_crash_log_command({{"payload", std::move(payload)}});
    }
};

TEST_F(CrashLog, RequestAndAnswer) {
    ASSERT_TRUE(state);
    ASSERT_TRUE(store().update_or_insert(account(kSteve, "Steve", true, "prod-steve")));

    // Without metadata and locale: both keys are sent as null; the answer comes back unchanged.
    auto r = check({{"mcLogsUrl", "https://mclo.gs/abc"}, {"ignored", 1}});
    ASSERT_TRUE(r) << r.error().message();
    // Compared as text, because comparing parsed JSON would not notice a changed key order.
    EXPECT_EQ(commands::answer_text(*r), answer);
    auto requests = server.requests_to("/api/v1/discord/crashlog/check");
    ASSERT_EQ(requests.size(), 1u);
    // Here the key order does not matter, so both sides are parsed. The unknown key "ignored" is
    // not passed on.
    EXPECT_EQ(Json::parse(requests[0].body), Json::parse(R"({"mcLogsUrl":"https://mclo.gs/abc","metadata":null,"locale":null})"));
    EXPECT_EQ(requests[0].param("uuid"), kSteve);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer prod-steve");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");

    // The array form with its three values; metadata passes through as given.
    const Json metadata = {{"id", "x"}, {"profile_id", "p"}, {"exit_code", -1}};
    // The positions stand for mcLogsUrl, metadata and locale.
    ASSERT_TRUE(check(Json::array({"https://mclo.gs/def", metadata, "de"})));
    requests = server.requests_to("/api/v1/discord/crashlog/check");
    // The server keeps earlier requests, so the new one is at index 1.
    ASSERT_EQ(requests.size(), 2u);
    const auto body = Json::parse(requests[1].body);
    EXPECT_EQ(body["metadata"], metadata);
    EXPECT_EQ(body["locale"], "de");
}

TEST_F(CrashLog, RefusedPayloadsAndMissingCredentials) {
    ASSERT_TRUE(state);
    struct Case {
        const char* name;
        Json payload;
        std::string error;
    };
    // The array form needs exactly three elements, so two and four are refused. The object form
    // may leave out metadata and locale but not mcLogsUrl.
    const std::vector<Case> cases = {
        {"two elements", Json::array({"u", nullptr}), "invalid length 2"},
        {"four elements", Json::array({"u", nullptr, "en", 1}), "invalid length 4"},
        {"no mcLogsUrl", {{"locale", "en"}}, "missing field `mcLogsUrl`"},
    };
    // No account is stored yet, so these errors also show that the payload is checked before the
    // account.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = check(c.payload);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message().find("invalid args `payload` for command `check_crash_log_command`"), std::string::npos);
        EXPECT_NE(r.error().message().find(c.error), std::string::npos) << r.error().message();
    }

    // The payload is valid now, so the missing account is what fails, with a text of this
    // command's own and not the one for missing credentials.
    auto none = check({{"mcLogsUrl", "u"}});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "Account error: No active account found for checking crash log.");

    // Experimental mode: staging host and the experimental token; an empty experimental slot
    // fails although a production token exists.
    ASSERT_TRUE(store().update_or_insert(account(kSteve, "Steve", true, "prod-steve", "exp-steve")));
    set_experimental(true);
    auto staging = check({{"mcLogsUrl", "u"}});
    ASSERT_TRUE(staging);
    EXPECT_EQ(commands::answer_text(*staging), R"({"staging":true})");
    const auto requests = server.requests_to("/staging/api/v1/discord/crashlog/check");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer exp-steve");
    // Stores the same id again without the experimental token, which empties that slot.
    ASSERT_TRUE(store().update_or_insert(account(kSteve, "Steve", true, "prod-steve")));
    auto empty_slot = check({{"mcLogsUrl", "u"}});
    ASSERT_FALSE(empty_slot);
    EXPECT_EQ(empty_slot.error().message(), "User is not logged in, no credentials available!");
    // Counts all paths: of the calls so far only the staging one reached the server, so the
    // refused ones sent nothing.
    EXPECT_EQ(server.requests().size(), 1u);

    // An error status with the maker's error record.
    set_experimental(false);
    // Replaces the answer set in the constructor for this path.
    server.route("POST", "/api/v1/discord/crashlog/check",
                 fakes::Response::json(R"({"translatableKey":"crashlog.rate_limited","args":["60"]})", 429));
    auto limited = check({{"mcLogsUrl", "u"}});
    ASSERT_FALSE(limited);
    // The key and the status 429 survive the way through the error type, so the caller can tell a
    // rate limit from other failures.
    const auto e = CommandError::from(limited.error());
    EXPECT_EQ(e.translatable_key, "crashlog.rate_limited");
    EXPECT_EQ(e.status, 429);
}

}  // namespace
