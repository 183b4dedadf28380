// The curated pack commands on a whole launcher in a temporary root: the catalogue as stored
// and resolved, its refresh from a fake launcher API on 127.0.0.1; the rollout aliases and the
// fallback pack; and the pack check of a stored profile against the State's catalogue.
#include <algorithm>
#include <gtest/gtest.h>

#include "commands/launcher_fixture.hpp"
#include "commands/pack_fallback_commands.hpp"
#include "commands/pack_rollout_commands.hpp"
#include "commands/tandel_pack_commands.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/scoped_env.hpp"
#include "state/curated_packs/pack_rollout.hpp"
#include "state/profiles/profile_pack_fallback.hpp"
#include "state/profiles/profile_store.hpp"
#include "utils/endpoints.hpp"

namespace {

namespace fs = std::filesystem;
namespace tpc = commands::tandel_pack_commands;
namespace rc = commands::pack_rollout_commands;
namespace fc = commands::pack_fallback_commands;
using Json = nlohmann::json;
using profile_test::Launcher;
using state::profile_state::Profile;
using state_test::ScopedCapture;

// The answer's text exactly as the page receives it, or the error's display text.
std::string text(const Result<Json>& r) { return r ? commands::answer_text(*r) : r.error().message(); }

// The server is declared before the launcher, so it is built first and destroyed last, and the
// launcher never outlives the address it may ask. The endpoint, the fake routes and the stored
// file belong to one test at a time.
class CuratedPackCommands : public ::testing::Test {
protected:
    // gtest calls this after the members are built, so the server already has its URL. The base
    // ends in "/launcher", which is why the catalogue is served under "/launcher/modpacks.json".
    void SetUp() override { utils::Endpoints::set("rivedovuzod_launcher_api", server.url("/launcher")); }
    // The endpoints are set through static calls and outlive the fixture. Without the reset, a
    // later test in the same process would be sent to a server that is gone.
    void TearDown() override { utils::Endpoints::reset(); }

    // A second call replaces the answer of the first, which lets a test change the catalogue
    // between two refreshes.
    void serve(const std::string& catalogue) {
        server.route("GET", "/launcher/modpacks.json", fakes::Response::json(catalogue));
    }
    fs::path file() const { return launcher.root() / "tandel_modpacks.json"; }

    fakes::FakeServer server;
    // Keeps the variable without a value while the fixture lives, so that a setting in the shell
    // running the tests cannot compete with the endpoint from SetUp.
    fakes::ScopedEnv no_override{"RIVEDOVUZOD_LAUNCHER_API", std::nullopt};
    Launcher launcher;
};

// Three packs, of which two resolve: "base" brings the mod "m", "child" has no mods of its own and
// inherits from "base", and "orphan" inherits from an id that is not in the catalogue.
const char* kTwoPacks = R"({"packs":{"base":{"displayName":"Base","description":"","mods":[{"id":"m","source":)"
                        R"({"type":"url"},"compatibility":{}}]},"child":{"displayName":"Child","description":"",)"
                        R"("inheritsFrom":["base"]},"orphan":{"displayName":"Orphan","description":"",)"
                        R"("inheritsFrom":["gone"]}},"repositories":{"r":"https://maven.example"}})";

// Reading must not fetch or store: both commands answer the empty catalogue, the server counts no
// request and no file appears in the root.
TEST_F(CuratedPackCommands, NothingStoredAnswersAnEmptyCatalogueWithoutARequest) {
    EXPECT_EQ(text(tpc::get_tandel_packs({})), R"({"packs":{},"repositories":{}})");
    EXPECT_EQ(text(tpc::get_tandel_packs_resolved({})), R"({"packs":{},"repositories":{}})");
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(CuratedPackCommands, RefreshStoresTheCatalogueAndResolvedLeavesOutWhatFails) {
    serve(kTwoPacks);
    ScopedCapture log;
    // A refresh answers JSON null on success, and the catalogue has to be read with the other
    // commands.
    EXPECT_EQ(text(tpc::refresh_tandel_packs({})), "null");
    EXPECT_TRUE(log->has("Refreshing Tandel packs via command..."));
    EXPECT_TRUE(log->has("Successfully refreshed Tandel packs via command."));
    // The expected text goes through the config type as the command's does, so the comparison does
    // not depend on the spacing of kTwoPacks or on members the type fills in. The answer and the
    // file differ only in how to_text is asked to write the value.
    const auto stored = jr::from_text<integrations::tandel_packs::TandelModpacksConfig>(kTwoPacks).value();
    EXPECT_EQ(text(tpc::get_tandel_packs({})), jr::to_text(stored));
    EXPECT_EQ(state_test::read_file(file()), jr::to_text(stored, true));

    const Json resolved = Json::parse(text(tpc::get_tandel_packs_resolved({})));
    EXPECT_EQ(resolved["repositories"], Json({{"r", "https://maven.example"}}));
    // A pack that cannot be resolved is left out alone; the packs beside it are still answered.
    EXPECT_FALSE(resolved["packs"].contains("orphan"));
    // "child" lists no mods itself, so this "m" can only have come from "base".
    EXPECT_EQ(resolved["packs"]["child"]["mods"][0]["id"], "m");
    // Resolving merges the parent's mods but keeps the list of parents in the answer.
    EXPECT_EQ(resolved["packs"]["child"]["inheritsFrom"], Json::array({"base"}));
    EXPECT_TRUE(log->has("Failed to resolve pack definition for ID 'orphan': Other error: Pack ID 'gone' not found"));
    // Resolving works on the answer and not on the stored catalogue, so the plain read still holds
    // the pack that was left out.
    EXPECT_TRUE(Json::parse(text(tpc::get_tandel_packs({})))["packs"].contains("orphan"));

    // A catalogue whose every pack fails answers no packs.
    serve(R"({"packs":{"a":{"displayName":"A","description":"","inheritsFrom":["a"]}}})");
    // Pack "a" inherits from itself and can never be resolved, yet the refresh succeeds:
    // inheritance is looked at when packs are resolved, not when they are fetched. The catalogue
    // also has no "repositories" member, which reads as an empty object.
    ASSERT_EQ(text(tpc::refresh_tandel_packs({})), "null");
    EXPECT_EQ(text(tpc::get_tandel_packs_resolved({})), R"({"packs":{},"repositories":{}})");
}

TEST_F(CuratedPackCommands, AFailedRefreshLeavesTheAnswersAsTheyWere) {
    serve(kTwoPacks);
    ASSERT_EQ(text(tpc::refresh_tandel_packs({})), "null");
    // Both answers are taken before the route changes, so the checks at the end compare the
    // catalogue with itself across the failed refresh.
    const std::string before = text(tpc::get_tandel_packs({}));
    const std::string resolved_before = text(tpc::get_tandel_packs_resolved({}));
    server.route("GET", "/launcher/modpacks.json", fakes::Response::text("busy", 503));
    ScopedCapture log;
    auto r = tpc::refresh_tandel_packs({});
    ASSERT_FALSE(r);
    // The message is put together from the server's own URL because the address belongs to the
    // running fake. The leading "Other error: " goes with the error kind Other checked below.
    const std::string message = "Other error: " + server.url("/launcher/modpacks.json") + " answered 503 Service Unavailable";
    EXPECT_EQ(r.error().message(), message);
    EXPECT_EQ(r.error().kind(), error::ErrorKind::Other);
    EXPECT_TRUE(log->has("Failed to refresh Tandel packs via command: " + message));
    EXPECT_EQ(text(tpc::get_tandel_packs({})), before);
    EXPECT_EQ(text(tpc::get_tandel_packs_resolved({})), resolved_before);
}

// Fetching and storing fail separately. The refresh reports the Io error of the write, but
// "child", which only the fetched catalogue has, is already answered from memory.
TEST_F(CuratedPackCommands, AFolderInTheFilesPlaceFailsTheRefreshButTheNewCatalogueIsServed) {
    // Makes the folder and another one inside it, so the file's place is held by a folder that is
    // not empty and that a file cannot replace.
    fs::create_directories(file() / "in-the-way");
    serve(kTwoPacks);
    auto r = tpc::refresh_tandel_packs({});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), error::ErrorKind::Io);
    EXPECT_TRUE(Json::parse(text(tpc::get_tandel_packs({})))["packs"].contains("child"));
}

TEST(PackRollout, AliasTable) {
    struct Case {
        const char* name;
        std::string override_mode;
        Json aliases;
        std::string ask;
        std::string effective;
        // True exactly in the rows where the asked id changes: a lookup that returns the id it was
        // given logs nothing.
        bool logged;
    };
    // Ids are compared by letter case, and so is the setting: only the exact text "off" switches
    // the table off. Aliases are followed for one step, so with a to b and b to c, asking for "a"
    // gives "b" and not "c". That also means an alias to itself ends at once.
    const std::vector<Case> cases{
        {"aliased", "auto", {{"a", "b"}}, "a", "b", true},
        {"the target itself", "auto", {{"a", "b"}}, "b", "b", false},
        {"another letter case", "auto", {{"a", "b"}}, "A", "A", false},
        {"one step only", "auto", {{"a", "b"}, {"b", "c"}}, "a", "b", true},
        {"to itself", "auto", {{"a", "a"}}, "a", "a", false},
        {"switched off", "off", {{"a", "b"}}, "a", "a", false},
        {"OFF is not off", "OFF", {{"a", "b"}}, "a", "b", true},
        {"any other text", "sometimes", {{"a", "b"}}, "a", "b", true},
        {"no table", "auto", Json::object(), "a", "a", false},
    };
    for (const auto& c : cases) {
        // A new launcher for each row, so neither the override setting nor the aliases of one row
        // reach the next.
        Launcher l;
        auto config = l.state().config_manager->get_config();
        // The lookup joins two sources: the override comes from the launcher's configuration, the
        // aliases from the rollout command. Both have to be in place before the id is asked for.
        config.pack_rollout_override = c.override_mode;
        ASSERT_TRUE(l.state().config_manager->set_config(config)) << c.name;
        ASSERT_EQ(text(rc::set_pack_rollout_config({{"config", {{"aliases", c.aliases}}}})), "null") << c.name;
        // Started after the aliases are set, because setting them logs lines with the same
        // "[PackRollout]" prefix, which would spoil the count below.
        ScopedCapture log;
        EXPECT_EQ(text(rc::get_effective_pack_id({{"packId", c.ask}})), Json(c.effective).dump()) << c.name;
        EXPECT_EQ(log->has("[PackRollout] override=" + c.override_mode + " \u2192 resolving " + c.ask + " -> " + c.effective),
                  c.logged)
            << c.name;
        // Only the rollout's own lines: the launcher's background start may log beside it.
        const auto captured = log->lines();
        // The lines were taken after a single lookup and before the other commands of this row
        // run, so one redirect means one line. Searching backwards from position 0 can match only
        // at the start of the message.
        const auto rollout_lines = std::count_if(captured.begin(), captured.end(), [](const auto& line) {
            return line.message.rfind("[PackRollout]", 0) == 0;
        });
        EXPECT_EQ(rollout_lines, c.logged ? 1 : 0) << c.name;
        // This follows the result of the lookup and not the presence of an entry: the rows "to
        // itself" and "switched off" have an entry for "a" and still answer false.
        EXPECT_EQ(text(rc::is_pack_aliased({{"packId", c.ask}})), c.effective != c.ask ? "true" : "false") << c.name;
        // The table counts whatever the setting says; the status counts the setting too.
        const bool has_table = !c.aliases.empty();
        EXPECT_EQ(text(rc::is_pack_rollout_active({})), has_table ? "true" : "false") << c.name;
        // In the row "switched off" the status says active false although the command above
        // answered true. In the row "to itself" both are true, although no id changes. The aliases
        // are parsed again because the expected value is built as jr::Json and the row holds
        // nlohmann::json.
        EXPECT_EQ(text(rc::get_pack_rollout_status({})),
                  jr::Json({{"override_mode", c.override_mode}, {"aliases", jr::Json::parse(c.aliases.dump())},
                            {"active", has_table && c.override_mode != "off"}})
                      .dump())
            << c.name;
        // A profile's pack goes through the same table.
        Profile p;
        p.selected_tandel_pack_id = c.ask;
        EXPECT_EQ(p.effective_tandel_pack_id(), c.effective) << c.name;
    }
}

TEST(PackRollout, SettingsReplaceWholeAndAreForgottenAtRestart) {
    {
        // Lives in an inner block so that this launcher is gone before the second one is built.
        Launcher l;
        ScopedCapture log;
        ASSERT_TRUE(rc::set_pack_rollout_config({{"config", {{"aliases", {{"a", "b"}, {"c", "d"}}}}}}));
        EXPECT_TRUE(log->has("[PackRollout] Rollout ACTIVE \u2014 2 alias(es):"));
        EXPECT_TRUE(log->has("[PackRollout]   a \u2192 b"));
        EXPECT_TRUE(log->has("[PackRollout]   c \u2192 d"));
        // The new table has only x to y. If setting merged the tables, a and c would show up in
        // the next answer.
        ASSERT_TRUE(rc::set_pack_rollout_config({{"config", {{"aliases", {{"x", "y"}}}}}}));
        EXPECT_EQ(text(rc::get_pack_rollout_config({})), R"({"aliases":{"x":"y"}})");
        // An empty alias table and a config without the member are both accepted, and both clear
        // what was set before.
        for (const Json& empty : {Json({{"aliases", Json::object()}}), Json::object()}) {
            // The first pass logs the same line, so without this the second pass could succeed on
            // an old one.
            log->clear();
            ASSERT_TRUE(rc::set_pack_rollout_config({{"config", empty}}));
            EXPECT_TRUE(log->has("[PackRollout] No rollout active (flagsmith returned empty aliases)"));
            EXPECT_EQ(text(rc::get_pack_rollout_config({})), R"({"aliases":{}})");
        }
        // Fills the table again, so that the refused config further down has something it could
        // wrongly wipe out.
        ASSERT_TRUE(rc::set_pack_rollout_config({{"config", {{"aliases", {{"x", "y"}}}}}}));

        // Nothing has set a fallback yet, so this is the default.
        EXPECT_EQ(text(fc::get_pack_fallback_config({})), R"({"fallback_pack_id":"tandel-stable"})");
        ASSERT_EQ(text(fc::set_pack_fallback_config({{"config", {{"fallback_pack_id", "beta"}}}})), "null");
        EXPECT_TRUE(log->has("[PackFallback] Fallback pack ID set to: beta"));
        // Refused whole: the stored fallback stays.
        auto missing = fc::set_pack_fallback_config({{"config", {{"fallback", "x"}}}});
        ASSERT_FALSE(missing);
        EXPECT_NE(missing.error().message().find("missing field `fallback_pack_id`"), std::string::npos)
            << missing.error().message();
        // The alias target must be a string. The config is refused as a whole, and the table x to
        // y set earlier is still there afterwards.
        auto wrong = rc::set_pack_rollout_config({{"config", {{"aliases", {{"a", 1}}}}}});
        ASSERT_FALSE(wrong);
        EXPECT_NE(wrong.error().message().find("invalid type: integer `1`, expected a string"), std::string::npos);
        EXPECT_EQ(text(fc::get_pack_fallback_config({})), R"({"fallback_pack_id":"beta"})");
        EXPECT_EQ(text(rc::get_pack_rollout_config({})), R"({"aliases":{"x":"y"}})");
        // An empty id is a value of its own: it is stored and answered as it is, and the default
        // does not take its place.
        ASSERT_TRUE(fc::set_pack_fallback_config({{"config", {{"fallback_pack_id", ""}}}}));
        EXPECT_EQ(text(fc::get_pack_fallback_config({})), R"({"fallback_pack_id":""})");
    }
    // The first launcher ended with an empty fallback and the table x to y; the new one starts
    // from the defaults of both.
    Launcher again;
    EXPECT_EQ(text(fc::get_pack_fallback_config({})), R"({"fallback_pack_id":"tandel-stable"})");
    EXPECT_EQ(text(rc::get_pack_rollout_config({})), R"({"aliases":{}})");
}

// The pack check against the State's catalogue, the alias table and the fallback set now.
TEST(PackCheck, Table) {
    struct Case {
        const char* what;
        std::optional<std::string> selected;
        std::vector<const char*> catalogue;
        Json aliases;
        std::string fallback;
        // What the check returns for use now. It differs from the stored selection in two rows: a
        // blank selection answers none but stays stored, and an alias to a present pack answers
        // "p2" while "p1" stays stored.
        std::optional<std::string> answer;
        std::optional<std::string> stored;
        std::vector<std::string> lines;  // warnings and errors
    };
    // The alias is applied first and the result is looked up in the catalogue. In the last row
    // "p1" is present itself, but its alias "p2" is not, so the fallback is returned and also
    // stored. An empty catalogue proves nothing about a pack, so there the missing id "gone" is
    // kept.
    const std::vector<Case> cases = {
        {"present", "a", {"a", "tandel-stable"}, Json::object(), "tandel-stable", "a", "a", {}},
        {"missing, fallback stored", "gone", {"a", "beta"}, Json::object(), "beta", "beta", "beta",
         {"[PackFallback] Profile 'p' references missing pack 'gone' (from 'gone'). Falling back to 'beta'."}},
        {"fallback missing too, cleared", "gone", {"a"}, Json::object(), "tandel-stable", std::nullopt, std::nullopt,
         {"[PackFallback] Profile 'p' references missing pack 'gone' (from 'gone'). Falling back to 'tandel-stable'.",
          "[PackFallback] Fallback pack 'tandel-stable' also missing. Clearing selection for profile 'p'."}},
        {"empty catalogue: no check", "gone", {}, Json::object(), "tandel-stable", "gone", "gone", {}},
        {"blank selection", " \t", {"a"}, Json::object(), "tandel-stable", std::nullopt, " \t", {}},
        {"no selection", std::nullopt, {"a"}, Json::object(), "tandel-stable", std::nullopt, std::nullopt, {}},
        {"aliased to a present pack: the selection stays", "p1", {"p1", "p2"}, {{"p1", "p2"}}, "tandel-stable", "p2", "p1",
         {}},
        {"aliased to a missing pack", "p1", {"p1", "tandel-stable"}, {{"p1", "p2"}}, "tandel-stable", "tandel-stable",
         "tandel-stable",
         {"[PackFallback] Profile 'p' references missing pack 'p2' (from 'p1'). Falling back to 'tandel-stable'."}},
    };
    for (const auto& c : cases) {
        Launcher l;
        integrations::tandel_packs::TandelModpacksConfig catalogue;
        // The check asks only whether an id is present, so default entries are enough.
        for (const char* id : c.catalogue) catalogue.packs[id] = {};
        l.state().tandel_pack_manager->set_config(catalogue);
        ASSERT_TRUE(rc::set_pack_rollout_config({{"config", {{"aliases", c.aliases}}}}));
        ASSERT_TRUE(fc::set_pack_fallback_config({{"config", {{"fallback_pack_id", c.fallback}}}}));
        Profile p;
        p.name = p.path = "p";
        p.game_version = "1.20.1";
        p.selected_tandel_pack_id = c.selected;
        ASSERT_TRUE(l.manager().create_profile(p)) << c.what;
        // Started after the set-up, so the lines compared below come from the check.
        ScopedCapture log;
        auto r = state::profile_state::resolve_and_migrate_pack_id(l.manager(), p.id);
        ASSERT_TRUE(r) << c.what << ": " << r.error().message();
        EXPECT_EQ(*r, c.answer) << c.what;
        // Warnings are collected before errors, whatever order they were logged in, and a row's
        // lines must be listed the same way. Messages of other levels are not compared.
        std::vector<std::string> lines = log->messages(tandel_logging::Level::Warn);
        for (auto& e : log->messages(tandel_logging::Level::Error)) lines.push_back(std::move(e));
        EXPECT_EQ(lines, c.lines) << c.what;
        EXPECT_EQ(l.manager().get_profile(p.id)->selected_tandel_pack_id, c.stored) << c.what;
        // Loads the profiles again from the database, so a migration that changed only the
        // manager's memory would fail here.
        state::profile_store::ProfileStore store(l.state().db);
        EXPECT_EQ(store.load_all()->at(p.id).selected_tandel_pack_id, c.stored) << c.what;
    }
}

}  // namespace
