// The CurseForge content commands through the launcher's dispatcher, on a real State and
// "app.db", against FakeCurseForge.
#include "commands/curseforge_commands.hpp"

#include <gtest/gtest.h>

#include "fakes/command_call.hpp"
#include "fakes/curseforge_fixtures.hpp"
#include "fakes/fake_curseforge.hpp"
#include "integrations/curseforge.hpp"
#include "main/command_dispatcher.hpp"
#include "state/state_manager.hpp"
#include "state/state_test_support.hpp"

namespace {
namespace cfcommands {

namespace cf = integrations::curseforge;
using fakes::Response;

// The destructor body runs before the members go, so the temporary folder under root_ still exists
// while background work ends and the State is dropped.
class CfLauncher {
public:
    // The State left by an earlier test is reset first, and init's own result is ignored because a
    // null try_get already shows the failure. ADD_FAILURE is used since the ASSERT macros return
    // from the function and cannot stand in a constructor. Waiting for idle keeps background work
    // begun at start out of the test's own counts.
    CfLauncher() {
        state::testing::reset_state();
        state::InitOptions options;
        options.root = root_.path();
        (void)state::State::init(nullptr, options);
        state_ = state::State::try_get();
        if (!state_) ADD_FAILURE() << "no State";
        else idle();
    }
    // Background refreshes are waited for before the shared State is released and reset, so none
    // of them runs on into the next test.
    ~CfLauncher() {
        if (state_) idle();
        state_.reset();
        state::testing::reset_state();
    }
    void idle() { state_->content_cache_manager->background().wait_idle(); }
    state::ContentCacheManager& cache() { return *state_->content_cache_manager; }
    fakes::CommandAnswer call(const std::string& cmd, nlohmann::json args) {
        return fakes::dispatch_and_wait(*dispatcher_, cmd, std::move(args));
    }

private:
    state_test::TempDir root_;
    std::shared_ptr<state::State> state_;
    std::shared_ptr<app::CommandDispatcher> dispatcher_ = app::CommandDispatcher::with_launcher_commands();
};

TEST(CurseForgeCommands, ModsByIdsAnswersTheWrittenRecords) {
    CfLauncher l;
    fakes::FakeCurseForge fake;
    fake.add_mod(fakes::curseforge::mod_json(7));

    auto empty = l.call("get_curseforge_mods_by_ids", {{"modIds", nlohmann::json::array()}});
    ASSERT_TRUE(empty.ok) << empty.text;
    EXPECT_EQ(empty.text, R"h({"data":[]})h");
    // An empty id list is answered without asking the fake at all.
    EXPECT_EQ(fake.request_count(), 0u);

    auto a = l.call("get_curseforge_mods_by_ids", {{"modIds", {7}}});
    ASSERT_TRUE(a.ok) << a.text;
    // The fake's record must come back character for character inside the data array, so parsing
    // and writing it again with another key order or spacing would fail here.
    EXPECT_EQ(a.text, "{\"data\":[" + fakes::curseforge::mod_json(7) + "]}");
    // Null for an optional argument must act like leaving it out. With the same id this call
    // should then give the same answer as the one before.
    auto b = l.call("get_curseforge_mods_by_ids", {{"modIds", {7}}, {"filterPcOnly", nullptr}, {"cacheBehaviour", nullptr}});
    ASSERT_TRUE(b.ok) << b.text;
    EXPECT_EQ(b.text, a.text);
    EXPECT_EQ(fake.requests_to("/v1/mods").size(), 1u);  // the second came from the cache
}

TEST(CurseForgeCommands, IllTypedArgumentsAreRejectedBeforeAnyRequest) {
    CfLauncher l;
    fakes::FakeCurseForge fake;
    // The fake could answer these requests, so a call that slipped past the argument check would
    // succeed and show up in the request count.
    fake.set_description(7, "<p>d</p>");
    fake.set_changelog(7, 1, "<p>c</p>");
    struct Case {
        const char* cmd;
        nlohmann::json args;
        const char* key;
    };
    // Each row has one bad or missing argument, and key is the name the error must give. A missing
    // fileId or modIds is reported in the same form as one of the wrong type.
    const Case cases[] = {
        {"get_curseforge_mod_description_command", {{"modId", -1}}, "modId"},
        {"get_curseforge_mod_description_command", {{"modId", "7"}}, "modId"},
        {"get_curseforge_mod_description_command", {{"modId", 7}, {"cacheBehaviour", "sometimes"}}, "cacheBehaviour"},
        {"get_curseforge_file_changelog_command", {{"modId", 7}, {"fileId", "1"}}, "fileId"},
        {"get_curseforge_file_changelog_command", {{"modId", 7}}, "fileId"},
        {"get_curseforge_mods_by_ids", {{"modIds", {-5}}}, "modIds"},
        {"get_curseforge_mods_by_ids", nlohmann::json::object(), "modIds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto a = l.call(c.cmd, c.args);
        ASSERT_FALSE(a.ok);
        EXPECT_NE(a.text.find(std::string("invalid args `") + c.key + "` for command `" + c.cmd + "`"), std::string::npos)
            << a.text;
    }
    EXPECT_EQ(fake.request_count(), 0u);
}

TEST(CurseForgeCommands, AbsentCacheBehaviourIsStaleWhileRevalidate) {
    // Both passes expect the same results, once with the behaviour left out and once with it
    // named. Launcher and fake are new in each pass because the first pass replaces the old row.
    for (bool given : {false, true}) {
        SCOPED_TRACE(given);
        CfLauncher l;
        fakes::FakeCurseForge fake;
        fake.set_description(7, "<p>new</p>");
        // A row that is already stale: answered at once, refreshed in the background.
        l.cache().put_entry<state::CurseForgeDescription>("curseforge_description", "7", std::nullopt,
                                                          state::CurseForgeDescription{"<p>old</p>", "<p>old</p>"}, 0);
        nlohmann::json args{{"modId", 7}};
        if (given) args["cacheBehaviour"] = "stale_while_revalidate";
        auto a = l.call("get_curseforge_mod_description_command", args);
        ASSERT_TRUE(a.ok) << a.text;
        EXPECT_EQ(a.text, R"h("<p>old</p>")h");
        // The refresh runs after the answer is given, so without this wait the request count and
        // the second answer would depend on timing.
        l.idle();
        EXPECT_EQ(fake.requests_to("/v1/mods/7/description").size(), 1u);
        auto again = l.call("get_curseforge_mod_description_command", args);
        EXPECT_EQ(again.text, R"h("<p>new</p>")h");
    }
}

TEST(CurseForgeCommands, DescriptionsAndChangelogsAreAnsweredCleaned) {
    CfLauncher l;
    fakes::FakeCurseForge fake;
    // The script element goes together with its content, while the img stays and loses both src
    // and onerror. In the changelog below, the link keeps its text v2 but loses its href.
    fake.set_description(7, R"h(<p>Hi<script>alert(1)</script> <img src="x" onerror="alert(2)"></p>)h");
    fake.set_changelog(7, 1, R"h(<a href="javascript:alert(3)">v2</a>)h");
    auto d = l.call("get_curseforge_mod_description_command", {{"modId", 7}});
    ASSERT_TRUE(d.ok) << d.text;
    // The answer text is a JSON string with quotes and escapes, so it is parsed before the
    // comparison.
    EXPECT_EQ(d.json().get<std::string>(), "<p>Hi <img></p>");
    auto c = l.call("get_curseforge_file_changelog_command", {{"modId", 7}, {"fileId", 1}});
    ASSERT_TRUE(c.ok) << c.text;
    EXPECT_EQ(c.json().get<std::string>(), "<a>v2</a>");
    // The cache keeps the platform's text beside the cleaned one it answers.
    auto row = l.cache().get_entry<state::CurseForgeDescription>("curseforge_description", "7");
    ASSERT_TRUE(row && row->value);
    EXPECT_NE(row->value->text.find("<script>"), std::string::npos);
    EXPECT_EQ(row->value->cleaned, "<p>Hi <img></p>");
}

TEST(CurseForgeCommands, TheKeyIsInNoAnswerNorLogLine) {
    constexpr const char* kKey = "cmd-key-SENTINEL-99";
    // The key is set before the launcher and the fake exist, and the inner block destroys both
    // before the key is replaced at the end.
    cf::set_api_key(kKey);
    {
        CfLauncher l;
        fakes::FakeCurseForge fake;
        fake.answer("POST", "/v1/mods", {Response::text("forbidden", 403)});
        fake.answer("GET", "/v1/mods/7/files/1/changelog", {Response::text("forbidden", 403)});
        state_test::ScopedCapture log;
        auto mods = l.call("get_curseforge_mods_by_ids", {{"modIds", {7}}, {"cacheBehaviour", "must_revalidate"}});
        // The two commands treat the same 403 differently: the mods call fails with the status and
        // body in its message, while the changelog call succeeds with an empty string.
        ASSERT_FALSE(mods.ok);
        EXPECT_NE(mods.text.find("CurseForge API returned HTTP error 403 Forbidden: forbidden"), std::string::npos) << mods.text;
        auto changelog = l.call("get_curseforge_file_changelog_command", {{"modId", 7}, {"fileId", 1}});
        ASSERT_TRUE(changelog.ok);
        EXPECT_EQ(changelog.text, R"h("")h");
        for (const auto* text : {&mods.text, &changelog.text}) EXPECT_EQ(text->find(kKey), std::string::npos);
        for (const auto& line : log->lines()) EXPECT_EQ(line.message.find(kKey), std::string::npos) << line.message;
        // Requests must really carry the key. Otherwise its absence from answers and log lines
        // would prove nothing.
        for (const auto& r : fake.requests()) EXPECT_EQ(r.header("x-api-key"), kKey);
    }
    cf::set_api_key("");
}

}  // namespace cfcommands
}  // namespace
