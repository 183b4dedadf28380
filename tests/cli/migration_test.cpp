// The start-up profile migrations and their ledger, and the profile loading that records the
// run-once migrations only after it stored the changed profiles.

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "state/db.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/profiles/profile_store.hpp"
#include "state/state_test_support.hpp"
#include "utils/fs_fixture.hpp"
#include "state/profiles/migration_utils.hpp"

namespace {

using namespace state::profile_state;
namespace mu = state::migration_utils;
using state_test::read_file;
using state_test::write_file;

// Runs the profile migrations over maps held in memory, with the ledger in a temporary folder, and
// then through a ProfileManager backed by a database file. The direct tests split a run in two:
// migrate_profiles changes the map and returns the changed ids and the names to record, and
// record_applied_migrations writes those names to the ledger. MigrationRun holds what one such run
// shares, while the fixture at the end checks that a load keeps the same order when the store
// accepts or refuses the write. The helper here builds their profiles, with memory in MB and no
// pack unless one is given.
Profile profile(const std::string& name, std::uint32_t min, std::uint32_t max, std::optional<std::string> pack = {}) {
    Profile p;
    p.name = name;
    p.path = name;
    p.game_version = "1.20.1";
    p.settings.memory = {min, max};
    p.selected_tandel_pack_id = std::move(pack);
    return p;
}

struct MigrationRun {
    state_test::TempDir dir;
    mu::MigrationEnv env;
    ProfileMap map;
    std::shared_ptr<fs_fixture::LogCapture> log = fs_fixture::LogCapture::install();
    // The body runs after dir is constructed, so the ledger path can be built from it. Nothing
    // here creates the meta folder.
    explicit MigrationRun(std::uint32_t default_max) { env = {dir / "meta/applied_migrations.json", default_max}; }
    // The logger is set through a free function and not per run, so it is reset here; otherwise it
    // would stay set after the run ended.
    ~MigrationRun() { tandel_logging::set_logger(nullptr); }
    base::Uuid add(Profile p) {
        // The id is copied first because the profile is moved into the map. profile() sets no id,
        // so the tests rely on a new Profile bringing a distinct one: emplace would drop a second
        // profile with the same id.
        const auto id = p.id;
        map.emplace(id, std::move(p));
        return id;
    }
    std::uint32_t max_of(const base::Uuid& id) { return map.at(id).settings.memory.max; }
};

// Only the exact pair 1024 to 2048 may be raised, and to the machine's default. With a default of
// 6144, a and b end at 6144, while the pairs 1024 to 3000 and 2048 to 2048 stay as they are.
TEST(Migrations, MemoryDefaultByMachine) {
    struct Case {
        const char* name;
        std::uint32_t default_max;  // 4096 on a 16 GB machine, 2048 on a 4 GB one
        std::uint32_t expected_max;
    };
    for (const Case& c : {Case{"16 GB", 4096, 4096}, Case{"4 GB", 2048, 2048}, Case{"32 GB", 6144, 6144}}) {
        SCOPED_TRACE(c.name);
        MigrationRun r(c.default_max);
        const auto a = r.add(profile("a", 1024, 2048));
        const auto b = r.add(profile("b", 1024, 2048));
        const auto odd_max = r.add(profile("c", 1024, 3000));
        const auto odd_min = r.add(profile("d", 2048, 2048));
        auto out = mu::migrate_profiles(r.map, r.env);
        EXPECT_EQ(r.max_of(a), c.expected_max);
        EXPECT_EQ(r.max_of(b), c.expected_max);
        EXPECT_EQ(r.map.at(a).settings.memory.min, 1024u);
        EXPECT_EQ(r.max_of(odd_max), 3000u);
        EXPECT_EQ(r.max_of(odd_min), 2048u);
        // Two profiles match the old pair, but a default of 2048 equals the value they already
        // have, so that case counts no change.
        EXPECT_EQ(out.changed.size(), c.expected_max > 2048 ? 2u : 0u);
        // Recorded even when nothing changed; not written before the caller confirms.
        EXPECT_EQ(out.to_record, (std::vector<std::string>{"memory_default_2gb"}));
        EXPECT_FALSE(std::filesystem::exists(r.env.ledger_path));
        mu::record_applied_migrations(out.to_record, r.env);
        EXPECT_EQ(read_file(r.env.ledger_path), R"({"applied":["memory_default_2gb"]})");
        if (c.expected_max > 2048) {
            EXPECT_EQ(r.log->matching(fmt::format("Migration: Raised memory from 2048 MB to {} MB on 2 profiles",
                                                  c.expected_max)).size(), 1u);
            EXPECT_EQ(r.log->matching("ProfileManager: Completed profile migrations. Profiles changed: 2").size(), 1u);
        } else {
            EXPECT_TRUE(r.log->matching("Completed profile migrations").empty());
        }
        // The next load skips it: a later memory upgrade does not make it run again.
        r.map.at(a).settings.memory = {1024, 2048};
        // The restored pair would match again and go to 6144; the ledger entry alone keeps it at
        // 2048.
        r.env.default_memory_max_mb = 6144;
        auto again = mu::migrate_profiles(r.map, r.env);
        EXPECT_TRUE(again.changed.empty());
        EXPECT_TRUE(again.to_record.empty());
        EXPECT_EQ(r.max_of(a), 2048u);
    }
}

TEST(Migrations, DevPackMovesToProdOnEveryLoadWithoutLedgerEntry) {
    MigrationRun r(4096);
    // The memory migration is recorded even when it changes nothing, so without this entry
    // to_record would not be empty below.
    mu::record_applied_migrations({"memory_default_2gb"}, r.env);
    const auto dev = r.add(profile("dev", 1024, 4096, "tandel-dev"));
    // The pack id must match as a whole: a comparison by prefix would move this one too.
    const auto other = r.add(profile("other", 1024, 4096, "tandel-dev-2"));
    const auto none = r.add(profile("none", 1024, 4096));
    auto out = mu::migrate_profiles(r.map, r.env);
    EXPECT_EQ(out.changed, std::vector<base::Uuid>{dev});
    EXPECT_TRUE(out.to_record.empty());
    EXPECT_EQ(r.map.at(dev).selected_tandel_pack_id, "tandel-prod");
    EXPECT_EQ(r.map.at(other).selected_tandel_pack_id, "tandel-dev-2");
    EXPECT_FALSE(r.map.at(none).selected_tandel_pack_id);
    EXPECT_EQ(r.log->matching("Migrating profile 'dev' (ID: " + dev.to_string() + ") from tandel-dev to tandel-prod").size(), 1u);
    EXPECT_EQ(r.log->matching("Migration: Updated 1 profiles from tandel-dev to tandel-prod").size(), 1u);
    // The first run left no tandel-dev behind, so repeating the rule on every load changes nothing
    // more.
    EXPECT_TRUE(mu::migrate_profiles(r.map, r.env).changed.empty());
    EXPECT_EQ(read_file(r.env.ledger_path), R"({"applied":["memory_default_2gb"]})");
}

// Whether the profile goes from 2048 to 4096 shows how the ledger was read. An unreadable ledger
// counts as empty, gives one warning and is replaced; a readable one is extended, so an applied
// list of "older" gains the new name behind it and the other keys stay.
TEST(Migrations, LedgerReadingAndRewriting) {
    struct Case {
        const char* name;
        std::optional<std::string> ledger;  // none: no file
        bool memory_runs;
        bool warns;
        // Compared as text, so key order counts as well: applied comes before note and z, while b
        // stays before a inside note.
        std::string rewritten;
    };
    const std::vector<Case> cases = {
        {"missing", std::nullopt, true, false, R"({"applied":["memory_default_2gb"]})"},
        {"extra keys survive", R"({"note":{"b":1,"a":2},"applied":["older"],"z":[1]})", true, false,
         R"({"applied":["older","memory_default_2gb"],"note":{"b":1,"a":2},"z":[1]})"},
        {"malformed JSON", R"({"applied": [)", true, true, R"({"applied":["memory_default_2gb"]})"},
        {"not an object", R"(["memory_default_2gb"])", true, true, R"({"applied":["memory_default_2gb"]})"},
        {"applied not texts", R"({"applied":[1]})", true, true, R"({"applied":["memory_default_2gb"]})"},
        {"already applied", R"({"applied":["memory_default_2gb"],"x":1})", false, false,
         R"({"applied":["memory_default_2gb"],"x":1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MigrationRun r(4096);
        if (c.ledger) write_file(r.env.ledger_path, *c.ledger);
        const auto a = r.add(profile("a", 1024, 2048));
        auto out = mu::migrate_profiles(r.map, r.env);
        EXPECT_EQ(r.max_of(a), c.memory_runs ? 4096u : 2048u);
        const auto warnings = r.log->matching("Ignoring unreadable migration ledger \"" + r.env.ledger_path.string() + "\": ");
        EXPECT_EQ(warnings.size(), c.warns ? 1u : 0u);
        mu::record_applied_migrations(out.to_record, r.env);
        // With no ledger and nothing to record there would be no file to read. The missing case
        // passes this guard because it has a name to record.
        if (c.ledger || !out.to_record.empty()) { EXPECT_EQ(read_file(r.env.ledger_path), c.rewritten); }
    }
}

TEST(Migrations, FailedLedgerWriteIsLoggedOnly) {
    MigrationRun r(4096);
    // The inner folder keeps the outer one from being empty, so a plain remove could not clear the
    // way either.
    std::filesystem::create_directories(r.env.ledger_path / "in-the-way");  // a folder where the file goes
    r.add(profile("a", 1024, 2048));
    auto out = mu::migrate_profiles(r.map, r.env);
    mu::record_applied_migrations(out.to_record, r.env);
    EXPECT_EQ(r.log->matching("Could not record migrations in \"" + r.env.ledger_path.string() + "\": ").size(), 1u);
    EXPECT_EQ(out.changed.size(), 1u);
}

class LoadingRecordsAfterStoring : public ::testing::Test {
protected:
    void SetUp() override {
        // Moves the game directory, and with it the ledger that the load writes, into the
        // temporary folder.
        config::update_custom_game_dir(dir / "gamedata");
        ASSERT_TRUE(state::db::open_or_reopen_at(*db, dir / "app.db"));
    }
    void TearDown() override {
        // The pool is closed before the members are destroyed, so the database is shut before its
        // folder goes.
        if (auto pool = db->take()) pool->close();
        config::update_custom_game_dir(std::nullopt);
    }
    // Goes past the profile store, so a test can change the schema underneath it. A failed
    // assertion leaves only this helper, not the calling test.
    void exec(const std::string& sql) {
        auto conn = state::pool_of(*db)->acquire();
        ASSERT_TRUE(conn);
        ASSERT_TRUE((*conn)->exec(sql));
    }
    std::filesystem::path ledger() const { return dir / "gamedata" / "applied_migrations.json"; }

    // Declared first because the manager's path is built from it, and therefore destroyed last.
    state_test::TempDir dir;
    std::shared_ptr<state::db::Db> db = std::make_shared<state::db::Db>();
    std::shared_ptr<ProfileManager> manager = std::make_shared<ProfileManager>(dir / "profiles.json", db, db);
};

TEST_F(LoadingRecordsAfterStoring, LedgerOnlyAfterTheBatchWrite) {
    const auto p = profile("legacy", 1024, 2048, "tandel-dev");
    ASSERT_TRUE(manager->store().upsert_many({p}));
    // Starts as true so that a pause point that is never reached fails the test.
    bool ledger_before_store = true;
    manager->set_pause_point([&](std::string_view point) {
        if (point == "load:before_publish") ledger_before_store = std::filesystem::exists(ledger());
    });
    ASSERT_TRUE(manager->ensure_profiles_loaded());
    EXPECT_FALSE(ledger_before_store);
    EXPECT_EQ(read_file(ledger()), R"({"applied":["memory_default_2gb"]})");
    // Read back from the store, which shows that the migrated profile reached the database and not
    // just the manager's memory.
    auto stored = manager->store().load_all();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->at(p.id).selected_tandel_pack_id, "tandel-prod");
}

TEST_F(LoadingRecordsAfterStoring, FailedBatchWriteRecordsNothing) {
    const auto p = profile("legacy", 1024, 2048, "tandel-dev");
    ASSERT_TRUE(manager->store().upsert_many({p}));
    // Created after the profile is stored, or the set-up itself would be refused. Both kinds of
    // write are blocked, so the test does not depend on whether the store inserts or updates.
    exec("CREATE TRIGGER refuse_update BEFORE UPDATE ON profiles BEGIN SELECT RAISE(ABORT, 'injected failure'); END; "
         "CREATE TRIGGER refuse_insert BEFORE INSERT ON profiles BEGIN SELECT RAISE(ABORT, 'injected failure'); END;");
    EXPECT_FALSE(manager->ensure_profiles_loaded());
    // If the name were recorded now, the next load would skip the memory migration although the
    // stored profile still has 2048.
    EXPECT_FALSE(std::filesystem::exists(ledger()));
}

}  // namespace
