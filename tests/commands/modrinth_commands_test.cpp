// The Modrinth commands and clear_content_cache_command through the launcher's dispatcher, on
// a real State and "app.db", against the fake Modrinth API.
#include "commands/modrinth_commands.hpp"

#include <gtest/gtest.h>

#include "fakes/command_call.hpp"
#include "fakes/fake_modrinth.hpp"
#include "main/command_dispatcher.hpp"
#include "state/state_manager.hpp"
#include "state/state_test_support.hpp"
#include "utils/sqlite.hpp"

namespace {

namespace fs = std::filesystem;
using utils::sqlite::testing::StatementSpy;

// A published State in a temporary root; with `open_db` false the start stops before the
// database, so the cache's slot stays empty.
class Launcher {
public:
    // Runs each test from a clean slate: whatever State an earlier test left is dropped, a new one
    // is started on the temporary root, and a reference to it is kept for the helpers below.
    explicit Launcher(bool open_db = true) {
        state::testing::reset_state();
        state::InitOptions options;
        options.root = root_.path();
        // The hook sees the name of each start step before it runs. An error for "Database" ends
        // the start there, yet the State is still expected to be published, which is what the test
        // without a database needs.
        options.before_step = [open_db](std::string_view step) -> Result<void> {
            if (!open_db && step == "Database") return Err(AppError::other("no database in this test"));
            return {};
        };
        (void)state::State::init(nullptr, options);
        // The result of init is dropped on purpose in this line of steps; what decides is whether
        // a State can be had afterwards.
        state_ = state::State::try_get();
        // A constructor cannot use the fatal ASSERT macros, so a missing State is recorded with
        // ADD_FAILURE. Waiting for the background work keeps its statements out of the row counts
        // and spies of the tests.
        if (!state_) ADD_FAILURE() << "no State";
        else state_->content_cache_manager->background().wait_idle();  // the start-up upkeep
    }
    // Gives up this object's own reference before the global reset, so the State is not kept alive
    // by the helper. The temporary root goes later, when the members are destroyed.
    ~Launcher() {
        state_.reset();
        state::testing::reset_state();
    }

    state::State& state() { return *state_; }
    fs::path db_file() const { return root_.path() / "meta" / "app.db"; }
    fakes::CommandAnswer clear() { return fakes::dispatch_and_wait(*dispatcher_, "clear_content_cache_command"); }
    fakes::CommandAnswer call(const std::string& cmd, nlohmann::json args) {
        return fakes::dispatch_and_wait(*dispatcher_, cmd, std::move(args));
    }
    // A failed ASSERT returns from this helper only, not from the calling test, though the test is
    // still marked as failed.
    void sql(const std::string& text) {
        auto conn = state_->content_cache_manager->pool()->acquire().value();
        ASSERT_TRUE(conn->exec(text));
    }
    // Counting gives one row even for an empty table, so there is a value to unwrap whenever the
    // query itself succeeds.
    std::int64_t rows() {
        auto conn = state_->content_cache_manager->pool()->acquire().value();
        return conn->query_int64("SELECT count(*) FROM cache").value().value();
    }

private:
    // Declared first and therefore destroyed last: the folder has to outlive the State, whose
    // database file lies in it.
    state_test::TempDir root_;
    std::shared_ptr<state::State> state_;
    // Built before the constructor body runs, thus before this test's State exists. The commands
    // must look up the State when they are called.
    std::shared_ptr<app::CommandDispatcher> dispatcher_ = app::CommandDispatcher::with_launcher_commands();
};

TEST(ClearContentCacheCommand, WithoutDatabaseAnswersThreeZeros) {
    Launcher l(false);
    // Checks the precondition: with a pool in the slot the zeros below would come from an empty
    // table and not from the missing database.
    ASSERT_EQ(state::db::pool_of(l.state().db), nullptr);
    state_test::ScopedCapture log;
    const auto a = l.clear();
    ASSERT_TRUE(a.ok) << a.text;
    // The whole text is compared, so the order of the three keys and the compact form are part of
    // what is checked.
    EXPECT_EQ(a.text, R"({"rows_deleted":0,"bytes_before":0,"bytes_after":0})");
    EXPECT_TRUE(log->has("Received clear_content_cache_command"));
}

TEST(ClearContentCacheCommand, DeletesEveryRowThenCheckpointsAndVacuumsEvenWhenEmpty) {
    Launcher l;
    // Both rounds share one launcher. The first clears three rows, the second meets the table that
    // the first one emptied and still expects a checkpoint and a vacuum.
    for (int rows : {3, 0}) {
        SCOPED_TRACE(rows);
        for (int i = 0; i < rows; ++i)
            l.sql("INSERT INTO cache (id, data_type, alias, data, expires) VALUES ('r" + std::to_string(i) +
                  "', 't', NULL, 'null', 1)");
        state_test::ScopedCapture log;
        // Created after the inserts and anew in each round, so the counts below belong to this one
        // clear.
        StatementSpy spy;
        const auto a = l.clear();
        ASSERT_TRUE(a.ok) << a.text;
        // A search with rfind from position 0 is a prefix test. Only the row count is fixed, as in
        // {"rows_deleted":3,"bytes_before": for the first round, because the byte sizes depend on
        // the database file.
        EXPECT_EQ(a.text.rfind(R"({"rows_deleted":)" + std::to_string(rows) + R"(,"bytes_before":)", 0), 0u) << a.text;
        const auto answer = a.json();
        EXPECT_GT(answer["bytes_before"].get<std::uint64_t>(), 0u);
        EXPECT_GT(answer["bytes_after"].get<std::uint64_t>(), 0u);
        EXPECT_EQ(l.rows(), 0);
        // In write-ahead mode changes can still sit in the "-wal" file; a TRUNCATE checkpoint
        // moves them into the database and cuts that file to zero bytes.
        EXPECT_EQ(spy.count_starting_with("PRAGMA wal_checkpoint(TRUNCATE)"), 1u);
        EXPECT_EQ(spy.count_starting_with("VACUUM"), 1u);
        EXPECT_TRUE(log->has("Cleared " + std::to_string(rows) + " cache rows, "));
    }
}

TEST(ClearContentCacheCommand, MissingCompanionFilesAddNothing) {
    Launcher l;
    // The rollback journal leaves neither "-wal" nor "-shm" beside the file.
    auto wal_pool = l.state().db->take();
    // SQLite removes the companion files when the last connection closes cleanly, so the old pool
    // is taken out of the slot and closed before the file is opened again with the other journal
    // mode.
    wal_pool->close();
    auto pool = state::db::open(l.db_file(), false);
    ASSERT_TRUE(pool) << pool.error();
    // The command finds its database through this slot, so the new pool has to be put there before
    // the clear.
    l.state().db->replace(l.db_file(), *pool);
    // Without these two checks the equal sizes below would not show that absent files count as
    // zero.
    ASSERT_FALSE(fs::exists(l.db_file().string() + "-shm"));
    ASSERT_FALSE(fs::exists(l.db_file().string() + "-wal"));
    const auto size = fs::file_size(l.db_file());

    const auto a = l.clear();
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.json()["bytes_before"].get<std::uint64_t>(), size);
    // The size is read again after the clear, because VACUUM rewrites the database and may change
    // its length.
    EXPECT_EQ(a.json()["bytes_after"].get<std::uint64_t>(), fs::file_size(l.db_file()));
}

TEST(ClearContentCacheCommand, AFailingDeleteIsTheAnswerAndNothingIsShrunk) {
    Launcher l;
    // One row is enough to tell a delete that failed from one that went through.
    l.sql("INSERT INTO cache (id, data_type, alias, data, expires) VALUES ('r', 't', NULL, 'null', 1)");
    StatementSpy spy;
    // Makes the delete fail as if another connection held the lock, without having to set up a
    // real one.
    spy.fail_when("DELETE FROM cache", "database is locked");
    const auto a = l.clear();
    ASSERT_FALSE(a.ok);
    // The text shows the layers the error passes through: the database error, the command's own
    // context around it, and the general error kind in front.
    EXPECT_EQ(a.json()["message"], "Other error: Could not clear the cache: Database error: database is locked");
    EXPECT_EQ(spy.count_starting_with("PRAGMA wal_checkpoint"), 0u);
    EXPECT_EQ(spy.count_starting_with("VACUUM"), 0u);
    // The row is still there, so the failed delete left the cache as it was.
    EXPECT_EQ(l.rows(), 1);
}

// ---- Modrinth commands ----

TEST(ModrinthCommands, AnAbsentOrNullCacheBehaviourIsStaleWhileRevalidate) {
    Launcher l;
    fakes::FakeModrinth fake;
    fake.add_version(fakes::FakeModrinth::version("fetched", "P", "aa"));
    // A stale row of the list: served as it is under stale_while_revalidate.
    const auto stale = jr::to_text(std::vector{fakes::FakeModrinth::version("cached", "P", "bb")});
    // The first three calls should behave alike: key left out, key null, and the default spelled
    // out. The fourth asks for revalidation and shows that the stale row is not simply served to
    // everyone.
    const std::vector<nlohmann::json> calls = {
        {{"projectIdOrSlug", "P"}},
        {{"projectIdOrSlug", "P"}, {"cacheBehaviour", nullptr}},
        {{"projectIdOrSlug", "P"}, {"cacheBehaviour", "stale_while_revalidate"}},
        {{"projectIdOrSlug", "P"}, {"cacheBehaviour", "must_revalidate"}},
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(calls[i].dump());
        // Each round needs its own stale row, since the refresh or fetch of the round before may
        // have replaced it.
        l.sql("DELETE FROM cache");
        // The expiry of 1 lies far in the past, so the row counts as stale. Its id is the key used
        // for project P when the call names no loader and no game version.
        l.sql("INSERT INTO cache (id, data_type, alias, data, expires) VALUES ('P::', 'modrinth_project_versions', NULL, '" +
              stale + "', 1)");
        const auto a = l.call("get_modrinth_mod_versions", calls[i]);
        ASSERT_TRUE(a.ok) << a.text;
        // Rounds 0 to 2 answer the stored record; round 3 must wait for the server and answers the
        // version registered there.
        EXPECT_EQ(a.json()[0]["id"], i < 3 ? "cached" : "fetched");
        // A refresh still running could write into the next round's row or miss the request count
        // at the end, so each round waits for it.
        l.state().content_cache_manager->background().wait_idle();
    }
    EXPECT_EQ(fake.server.request_count(), 4u);  // three background refreshes and one fetch
}

TEST(ModrinthCommands, ArgumentsThatDoNotReadAreRejectedWithoutARequest) {
    Launcher l;
    fakes::FakeModrinth fake;
    struct Case {
        const char* cmd;
        nlohmann::json args;
        std::string answer;
    };
    // The cases cover an unknown enum value, a missing top-level key, a negative number for an
    // unsigned field, a field missing inside an object, one missing inside a list element, and an
    // unknown cache behaviour.
    const std::vector<Case> cases = {
        {"search_modrinth_projects", {{"query", ""}, {"projectType", "mod"}, {"sort", "top"}},
         "invalid args `sort` for command `search_modrinth_projects`: unknown variant `top`, expected one of "
         "`relevance`, `downloads`, `follows`, `newest`, `updated`"},
        {"search_modrinth_projects", {{"query", ""}}, "invalid args `projectType` for command `search_modrinth_projects`: "
                                                      "command search_modrinth_projects missing required key projectType"},
        {"search_modrinth_mods", {{"query", ""}, {"limit", -1}},
         "invalid args `limit` for command `search_modrinth_mods`: invalid value: integer `-1`, expected u32"},
        {"check_modrinth_updates", {{"request",
           {{"hashes", nlohmann::json::array()}, {"loaders", nlohmann::json::array()}, {"game_versions", nlohmann::json::array()}}}},
         "invalid args `request` for command `check_modrinth_updates`: missing field `algorithm`"},
        {"get_all_modrinth_versions_for_contexts", {{"contexts", nlohmann::json::array({{{"project_id", "P"}, {"loader", "fabric"}}})}},
         "invalid args `contexts` for command `get_all_modrinth_versions_for_contexts`: missing field `game_version`"},
        {"get_modrinth_tags_command", {{"cacheBehaviour", "sometimes"}},
         "invalid args `cacheBehaviour` for command `get_modrinth_tags_command`: unknown variant `sometimes`, expected one "
         "of `stale_while_revalidate`, `must_revalidate`, `bypass`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        const auto a = l.call(c.cmd, c.args);
        ASSERT_FALSE(a.ok);
        // A rejected argument is answered as a bare JSON string, unlike a failure inside a
        // command, which is an object with a "message" key.
        EXPECT_EQ(a.json(), c.answer);
    }
    // Reading the arguments comes before any work, so even the valid part of a call must not reach
    // the server.
    EXPECT_EQ(fake.server.request_count(), 0u);
}

TEST(ModrinthCommands, NoHashesAnswerAnEmptyObjectBeforeTheStateExists) {
    // No State is started after the reset. The command therefore has to answer an empty list of
    // hashes before it looks for one.
    state::testing::reset_state();
    auto dispatcher = app::CommandDispatcher::with_launcher_commands();
    const auto a = fakes::dispatch_and_wait(*dispatcher, "get_modrinth_versions_by_hashes", {{"hashes", nlohmann::json::array()}});
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text, "{}");
}

TEST(ModrinthCommands, EachCommandAnswersItsRecords) {
    Launcher l;
    fakes::FakeModrinth fake;
    fake.add_project(fakes::FakeModrinth::project("AABB", "sodium"));
    fake.add_version(fakes::FakeModrinth::version("v1", "AABB", "aa"));
    fake.set_members("sodium", {fakes::FakeModrinth::member("jelly", "Owner", 0)});
    fake.set_update("aa", fakes::FakeModrinth::version("v2", "AABB", "bb"));
    // The numbers after the hits are offset, limit and total, and they come back unchanged at the
    // end of the page checked below.
    fake.set_search({{fakes::FakeModrinth::hit("AABB", "sodium")}, 0, 20, 1});
    state_test::ScopedCapture log;

    auto hits = l.call("search_modrinth_mods", {{"query", "sod"}});
    ASSERT_TRUE(hits.ok) << hits.text;
    EXPECT_EQ(hits.json().size(), 1u);
    // Optional arguments that were left out are logged as None, not skipped.
    EXPECT_TRUE(log->has("Received search_modrinth_mods command: query=sod, version=None, loader=None, limit=None"));

    auto page = l.call("search_modrinth_projects", {{"query", ""}, {"projectType", "shader"}});
    ASSERT_TRUE(page.ok) << page.text;
    // Head and tail are checked as text because parsing would lose the order of the keys.
    EXPECT_EQ(page.text.rfind(R"({"hits":[{"project_id":"AABB")", 0), 0u);
    EXPECT_TRUE(page.text.ends_with(R"(],"offset":0,"limit":20,"total_hits":1})")) << page.text;
    // The mod search above asked the same path, so only the last request belongs to this call.
    // With no loader or version given, the project type is the single facet group.
    EXPECT_EQ(fake.server.requests_to("/v2/search").back().param("facets"), R"([["project_type:shader"]])");
    EXPECT_TRUE(log->has("project_type=Shader"));

    // The id is a slug in capitals while the project is registered in lower case, so the lookup
    // has to ignore case.
    auto details = l.call("get_modrinth_project_details", {{"ids", {"SODIUM"}}});
    ASSERT_TRUE(details.ok) << details.text;
    EXPECT_EQ(details.text, jr::to_text(std::vector{fakes::FakeModrinth::project("AABB", "sodium")}));
    EXPECT_EQ(l.call("get_modrinth_project_details", {{"ids", nlohmann::json::array()}}).text, "[]");

    auto members = l.call("get_modrinth_project_members", {{"projectIdOrSlug", "sodium"}});
    ASSERT_TRUE(members.ok) << members.text;
    EXPECT_EQ(members.json()[0]["user"]["username"], "jelly");
    EXPECT_TRUE(log->has("Serving 1 team members"));

    // A hash without a match is left out of the answer rather than mapped to null: "aa" and "zz"
    // go in, one entry comes out.
    auto by_hash = l.call("get_modrinth_versions_by_hashes", {{"hashes", {"aa", "zz"}}});
    ASSERT_TRUE(by_hash.ok) << by_hash.text;
    EXPECT_EQ(by_hash.json().size(), 1u);
    EXPECT_EQ(by_hash.json()["aa"]["id"], "v1");
    EXPECT_TRUE(log->has("Modrinth lookup by hash returned 1 matches"));

    auto updates = l.call("check_modrinth_updates",
                          {{"request", {{"hashes", {"aa"}}, {"algorithm", "sha1"}, {"loaders", {"fabric"}}, {"game_versions", {"1.20.1"}}}}});
    ASSERT_TRUE(updates.ok) << updates.text;
    // The answer is keyed by the hash that was asked about, "aa", while the value is the newer
    // version, whose own file has another hash.
    EXPECT_EQ(updates.json()["aa"]["id"], "v2");

    auto tags = l.call("get_modrinth_tags_command", nlohmann::json::object());
    ASSERT_TRUE(tags.ok) << tags.text;
    EXPECT_EQ(tags.text, jr::to_text(fakes::FakeModrinth::tags()));
    EXPECT_TRUE(log->has("Serving Modrinth tags: 1 categories, 2 loaders, 1 game versions"));
    // Checks the log target of every command called so far in one pass, since the capture has been
    // running from the first call.
    for (const auto& line : log->lines()) {
        if (line.message.rfind("Received", 0) == 0) {
            EXPECT_EQ(line.target, "commands::modrinth_commands");
        }
    }
}

TEST(ModrinthCommands, VersionsForContextsAnswerEachDistinctContext) {
    fakes::FakeModrinth fake;
    fake.add_version(fakes::FakeModrinth::version("v1", "P", "aa"));
    // No State is started here either, so this command is shown to work with the API alone.
    state::testing::reset_state();
    auto dispatcher = app::CommandDispatcher::with_launcher_commands();
    auto call = [&](nlohmann::json contexts) {
        return fakes::dispatch_and_wait(*dispatcher, "get_all_modrinth_versions_for_contexts", {{"contexts", contexts}});
    };
    EXPECT_EQ(call(nlohmann::json::array()).text, "[]");

    const nlohmann::json known = {{"project_id", "P"}, {"loader", "fabric"}, {"game_version", "1.20.1"}};
    const nlohmann::json no_match = {{"project_id", "P"}, {"loader", "forge"}, {"game_version", "1.20.1"}};
    const nlohmann::json unknown = {{"project_id", "Q"}, {"loader", "fabric"}, {"game_version", "1.20.1"}};
    // The first context is sent twice, and four contexts in give three answers out.
    auto a = call({known, no_match, unknown, known});
    ASSERT_TRUE(a.ok) << a.text;
    const auto answer = a.json();
    ASSERT_EQ(answer.size(), 3u);
    // Looks the answers up by context so that the test does not depend on their order. This JSON
    // type sorts its keys when dumped, so equal contexts give equal map keys.
    std::map<std::string, nlohmann::json> by_context;
    for (const auto& e : answer) by_context[e["context"].dump()] = e;
    EXPECT_EQ(by_context.at(known.dump())["versions"].size(), 1u);
    EXPECT_TRUE(by_context.at(known.dump())["error"].is_null());
    // A project that has nothing for the loader is a success with an empty list. A failed request
    // has null versions and an error text instead, so callers can tell the two apart.
    EXPECT_EQ(by_context.at(no_match.dump())["versions"], nlohmann::json::array());
    EXPECT_TRUE(by_context.at(no_match.dump())["error"].is_null());
    EXPECT_TRUE(by_context.at(unknown.dump())["versions"].is_null());
    // One failing context leaves the other answers intact; the call as a whole still succeeds.
    EXPECT_EQ(by_context.at(unknown.dump())["error"], "Other error: Modrinth API returned error 404 Not Found: not found");
    // Keys in order: context (its three keys in order), versions, error.
    EXPECT_EQ(a.text.rfind(R"([{"context":{"project_id":)", 0), 0u);
}

}  // namespace
