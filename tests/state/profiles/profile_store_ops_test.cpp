// ProfileStore against a real, migrated "app.db" in a temporary folder.

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "state/db.hpp"
#include "state/profiles/profile_store.hpp"
#include "state/state_test_support.hpp"
#include "state/statement_trace.hpp"

namespace {

using namespace state::profile_store;
using state::profile_state::ImageSource;
using state::profile_state::Mod;
using state::profile_state::ModLoader;
using state::profile_state::ModSource;
using state::profile_state::Profile;
using state::profile_state::ProfileBanner;
using state::profile_state::ProfileState;
using state::profile_state::TandelModIdentifier;
using state_test::ScopedCapture;
using state_test::TempDir;

// The name is worked into the Modrinth texts, so "good" gives proj-good, ver-good and good.jar.
// Optional fields are filled as well, so that one lost between memory and table shows up as an
// inequality in FullProfileRoundTrips. The id is left as the Mod arrives with it, and the tests
// count on ids that differ.
Mod modrinth_mod(const std::string& name) {
    Mod m;
    m.source.value = ModSource::Modrinth{"proj-" + name, "ver-" + name, name + ".jar", "https://example.invalid/" + name};
    m.display_name = name;
    m.version = "1.0";
    m.game_versions = std::vector<std::string>{"1.20.1", "1.20.2"};
    m.associated_loader = ModLoader::Fabric;
    m.updates_enabled = false;
    m.force_include_versions = {"1.19"};
    m.extra["pinned"] = true;
    return m;
}

// Mods are named by position, so "Big" with 3 mods holds Big-mod0 to Big-mod2 and a mix-up of
// their order can be seen. The creation time carries 123,456,789 nanoseconds, which a column kept
// in seconds or milliseconds would lose.
Profile make_ops_profile(const std::string& name, int mods = 2) {
    Profile p;
    p.name = name;
    p.path = name;
    p.game_version = "1.20.1";
    p.loader = ModLoader::Fabric;
    p.loader_version = "0.15.0";
    p.created = {1'700'000'000, 123'456'789};
    p.state = ProfileState::Installed;
    for (int i = 0; i < mods; ++i) p.mods.push_back(modrinth_mod(name + "-mod" + std::to_string(i)));
    return p;
}

// store_ receives the slot while it is still empty; SetUp then opens the database in that same
// slot, so the store finds its pool through the shared pointer when a call needs it. TearDown
// closes the pool before dir_ is destroyed.
class Store : public ::testing::Test {
protected:
    void SetUp() override {
        auto r = state::db::open_or_reopen_at(*db_, dir_ / "app.db");
        ASSERT_TRUE(r) << r.error().message();
    }
    void TearDown() override {
        if (auto pool = db_->take()) pool->close();
    }

    // Runs SQL on a pooled connection (handed back at once, so the store reuses it).
    void exec(const std::string& sql) {
        auto conn = state::pool_of(*db_)->acquire();
        ASSERT_TRUE(conn);
        auto r = (*conn)->exec(sql);
        ASSERT_TRUE(r) << sql << ": " << r.error().message();
    }
    std::string query(const std::string& sql) {
        auto conn = state::pool_of(*db_)->acquire();
        auto r = (*conn)->query_text(sql);
        return r && *r ? **r : std::string("<none>");
    }

    TempDir dir_;
    std::shared_ptr<state::db::Db> db_ = std::make_shared<state::db::Db>();
    ProfileStore store_{db_};
};

TEST_F(Store, EmptyDatabase) {
    EXPECT_TRUE(store_.load_all().value().empty());
    EXPECT_EQ(store_.counts().value(), (Counts{0, 0}));
    EXPECT_EQ(store_.get_meta("app_version").value(), std::nullopt);
    EXPECT_FALSE(store_.is_migrated().value());

    ASSERT_TRUE(store_.set_meta("profiles_source", "SQLite"));
    EXPECT_FALSE(store_.is_migrated().value());  // letter case counts
    ASSERT_TRUE(store_.mark_migrated());
    EXPECT_TRUE(store_.is_migrated().value());
    ASSERT_TRUE(store_.set_meta("app_version", "0.3.1"));
    ASSERT_TRUE(store_.set_meta("app_version", "0.3.2"));
    EXPECT_EQ(store_.get_meta("app_version").value(), "0.3.2");
}

TEST_F(Store, FullProfileRoundTrips) {
    ScopedCapture log;
    Profile p = make_ops_profile("Survival", 3);
    p.settings.java_path = "/opt/java/bin/java";
    p.settings.extra_game_args = {"--demo"};
    p.selected_tandel_pack_id = "pack-main";
    p.disabled_tandel_mods_detailed.insert({"pack-main", "sodium", "1.20.1", ModLoader::Fabric});
    p.disabled_tandel_mods_detailed.insert({"pack-main", "iris", "1.20.1", ModLoader::Quilt});
    p.source_standard_profile_id = base::Uuid::new_v4();
    p.group = "friends";
    p.use_shared_minecraft_folder = true;
    p.description = "weekend world";
    p.banner = ProfileBanner{ImageSource{ImageSource::Url{"https://example.invalid/b.png"}}};
    p.preferred_account_id = base::Uuid::new_v4();
    p.playtime_seconds = std::numeric_limits<std::uint64_t>::max();  // stored at the signed top
    const base::Uuid pack_a = base::Uuid::new_v4(), pack_b = base::Uuid::new_v4();
    p.sync_pack_ids = {pack_b, pack_a, pack_b};
    p.extra["colour"] = "teal";
    Profile other = make_ops_profile("Creative", 1);
    other.mods[0].source.value = ModSource::Local{"own.jar"};

    ASSERT_TRUE(store_.upsert_many({p, other}));
    auto loaded = store_.load_all().value();
    ASSERT_EQ(loaded.size(), 2u);

    // Two inputs cannot come back unchanged, so the expectation is adjusted for them: the list b,
    // a, b becomes b, a, and a playtime of 2^64-1 becomes 2^63-1, the largest integer SQLite
    // stores.
    Profile expected = p;
    expected.sync_pack_ids = {pack_b, pack_a};  // a repeated pack keeps its first position
    expected.playtime_seconds = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(loaded.at(p.id), expected);
    EXPECT_EQ(loaded.at(other.id), other);
    EXPECT_EQ(loaded.at(p.id).created.nanos, 123'456'789u);
    EXPECT_FALSE(loaded.at(p.id).last_played);
    EXPECT_EQ(store_.counts().value(), (Counts{2, 4}));

    // Written again with the mods reordered and one fewer: ordinals follow, the row goes.
    std::swap(p.mods[0], p.mods[2]);
    // The swap turns m0, m1, m2 into m2, m1, m0 and the pop drops m0. The next write therefore has
    // to move m2 to ordinal 0, keep m1 at 1 and delete the row of m0.
    p.mods.pop_back();
    p.sync_pack_ids = {pack_a};
    p.disabled_tandel_mods_detailed.clear();
    // "Creative" is not in this call and keeps its mod, so the total below is 2 + 1 = 3. A profile
    // that is passed has its mods, packs and disabled entries replaced by what it now holds.
    ASSERT_TRUE(store_.upsert_many({p}));
    loaded = store_.load_all().value();
    EXPECT_EQ(loaded.at(p.id).mods, p.mods);
    EXPECT_EQ(loaded.at(p.id).sync_pack_ids, p.sync_pack_ids);
    EXPECT_TRUE(loaded.at(p.id).disabled_tandel_mods_detailed.empty());
    EXPECT_EQ(store_.counts().value(), (Counts{2, 3}));

    // The bulk write reports its steps through the phase timer.
    EXPECT_TRUE(log->has("[perf:store_upsert] pool took"));
    EXPECT_TRUE(log->has("[perf:store_upsert] write 2 profiles took"));
    EXPECT_TRUE(log->has("[perf:store_upsert] commit took"));
    EXPECT_EQ(log->count("[perf:store_upsert] done in"), 2);
    EXPECT_TRUE(log->messages(tandel_logging::Level::Warn).empty());
}

TEST_F(Store, AbortingTriggerOnSecondProfileLeavesNeither) {
    // ABORT undoes just the statement that failed and leaves an open transaction with its earlier
    // changes. Anything written for "First" by then disappears only if the store rolls the whole
    // transaction back.
    exec("CREATE TRIGGER refuse BEFORE INSERT ON profiles WHEN NEW.name = 'Second' "
         "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    auto r = store_.upsert_many({make_ops_profile("First"), make_ops_profile("Second")});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Database);
    EXPECT_NE(r.error().message().find("refused by test"), std::string::npos);
    EXPECT_EQ(store_.counts().value(), (Counts{0, 0}));

    // upsert_mods is all-or-nothing too.
    Profile p = make_ops_profile("Solo", 0);
    ASSERT_TRUE(store_.upsert_many({p}));
    exec("CREATE TRIGGER refuse_mod BEFORE INSERT ON profile_mods WHEN NEW.display_name = 'bad' "
         "BEGIN SELECT RAISE(ABORT, 'refused mod'); END");
    Mod good = modrinth_mod("good"), bad = modrinth_mod("bad");
    bad.display_name = "bad";
    // Mod "good" at ordinal 0 comes first in the list and "bad" at 1 is refused; a count of zero
    // mods afterwards shows that the first did not stay.
    EXPECT_FALSE(store_.upsert_mods(p.id, {{0, good}, {1, bad}}));
    EXPECT_EQ(store_.counts().value(), (Counts{1, 0}));
    // The ordinal is stored as passed: 4 stays 4 although the profile has no other mods.
    ASSERT_TRUE(store_.upsert_mods(p.id, {{4, good}}));
    EXPECT_EQ(query("SELECT ordinal FROM profile_mods"), "4");
}

TEST_F(Store, ChunksOf900IdsAndFlagStatements) {
    Profile p = make_ops_profile("Big", 3);
    ASSERT_TRUE(store_.upsert_many({p}));

    // Trace the statements run on the database.
    state_test::StatementTrace trace(*db_);
    auto matching = [&](const std::string& prefix) { return trace.starting(prefix); };

    // With chunks of 900, the first one takes the 899 unknown ids and mods[0], the second just
    // mods[2]. One match in each chunk also shows that the returned counts are added up.
    std::vector<base::Uuid> ids(899);
    for (auto& id : ids) id = base::Uuid::new_v4();
    ids.push_back(p.mods[0].id);
    ids.push_back(p.mods[2].id);  // 901 ids: the 901st in the second chunk

    EXPECT_EQ(store_.set_mod_flag(p.id, ModFlag::UpdatesEnabled, ids, true).value(), 2u);
    auto flags = matching("UPDATE profile_mods SET updates_enabled = ?2");
    ASSERT_EQ(flags.size(), 2u);
    // The flag statement has two parameters ahead of the ids, so 900 ids run from ?3 to ?902 and
    // the lone id of the second chunk is ?3.
    EXPECT_NE(flags[0].find("?902)"), std::string::npos);
    EXPECT_NE(flags[1].find("IN (?3)"), std::string::npos);

    EXPECT_EQ(store_.set_mods_enabled(p.id, {p.mods[1].id}, false).value(), 1u);
    EXPECT_EQ(matching("UPDATE profile_mods SET enabled = ?2").size(), 1u);
    auto loaded = store_.load_all().value().at(p.id);
    EXPECT_TRUE(loaded.mods[0].updates_enabled);
    EXPECT_FALSE(loaded.mods[1].updates_enabled);
    EXPECT_TRUE(loaded.mods[2].updates_enabled);
    EXPECT_FALSE(loaded.mods[1].enabled);

    // The delete has just the profile id ahead of the list, which makes the 900th id ?901. The ids
    // of mods[0] and mods[2] match, leaving mods[1] as the one remaining row.
    EXPECT_EQ(store_.delete_mods(p.id, ids).value(), 2u);
    auto deletes = matching("DELETE FROM profile_mods WHERE profile_id = ?1 AND id IN (");
    ASSERT_EQ(deletes.size(), 2u);
    EXPECT_NE(deletes[0].find("?901)"), std::string::npos);
    EXPECT_NE(deletes[1].find("IN (?2)"), std::string::npos);
    EXPECT_EQ(store_.counts().value(), (Counts{1, 1}));
}

TEST_F(Store, DeleteProfileRowCascades) {
    Profile p = make_ops_profile("Gone", 2);
    p.sync_pack_ids = {base::Uuid::new_v4()};
    p.disabled_tandel_mods_detailed.insert({"pack", "mod", "1.20.1", ModLoader::Fabric});
    Profile kept = make_ops_profile("Kept", 1);
    ASSERT_TRUE(store_.upsert_many({p, kept}));
    ASSERT_TRUE(store_.delete_profile_row(p.id));
    EXPECT_EQ(store_.counts().value(), (Counts{1, 1}));
    EXPECT_EQ(query("SELECT COUNT(*) FROM profile_sync_packs"), "0");
    EXPECT_EQ(query("SELECT COUNT(*) FROM profile_disabled_tandel_mods"), "0");
    ASSERT_TRUE(store_.delete_profile_row(base::Uuid::new_v4()));  // no row: no error
}

TEST_F(Store, SyncPacksAndTandelRows) {
    Profile p = make_ops_profile("Packs", 0);
    ASSERT_TRUE(store_.upsert_many({p}));
    const base::Uuid a = base::Uuid::new_v4(), b = base::Uuid::new_v4();
    ASSERT_TRUE(store_.set_sync_pack_ids(p.id, {b, a}));
    EXPECT_EQ(store_.load_all().value().at(p.id).sync_pack_ids, (std::vector{b, a}));
    // An empty list clears the links; it is not treated as nothing to do.
    ASSERT_TRUE(store_.set_sync_pack_ids(p.id, {}));
    EXPECT_TRUE(store_.load_all().value().at(p.id).sync_pack_ids.empty());

    const TandelModIdentifier x{"pack", "x", "1.20.1", ModLoader::Fabric}, y{"pack", "y", "1.20.1", ModLoader::Forge};
    // The second value of each pair says whether the mod is enabled: false adds a row, true
    // removes it. Naming x twice yields one row, so two rows result from three pairs.
    ASSERT_TRUE(store_.set_tandel_mod_rows(p.id, {{x, false}, {y, false}, {x, false}}));
    EXPECT_EQ(store_.load_all().value().at(p.id).disabled_tandel_mods_detailed.size(), 2u);
    // The second removal of x finds no row and is still a success; y is untouched.
    ASSERT_TRUE(store_.set_tandel_mod_rows(p.id, {{x, true}, {x, true}}));
    auto disabled = store_.load_all().value().at(p.id).disabled_tandel_mods_detailed;
    ASSERT_EQ(disabled.size(), 1u);
    EXPECT_EQ(*disabled.begin(), y);
}

TEST_F(Store, AddPlaytimeSaturates) {
    Profile p = make_ops_profile("Played", 0);
    p.playtime_seconds = 5;
    ASSERT_TRUE(store_.upsert_many({p}));

    ASSERT_TRUE(store_.add_playtime(p.id, 60));
    EXPECT_EQ(query("SELECT playtime_seconds FROM profiles"), "65");
    // 65 plus 2^64-1 fits no SQLite integer. SQLite turns an integer sum that overflows into a
    // floating-point value, so typeof is checked along with the digits.
    ASSERT_TRUE(store_.add_playtime(p.id, std::numeric_limits<std::uint64_t>::max()));
    EXPECT_EQ(query("SELECT typeof(playtime_seconds) || ' ' || playtime_seconds FROM profiles"),
              "integer 9223372036854775807");
    ASSERT_TRUE(store_.add_playtime(p.id, 1));
    EXPECT_EQ(query("SELECT typeof(playtime_seconds) || ' ' || playtime_seconds FROM profiles"),
              "integer 9223372036854775807");
    ASSERT_TRUE(store_.add_playtime(base::Uuid::new_v4(), 10));  // no row: nothing changes
}

TEST_F(Store, DamagedRowsCostOneEntryAndOneWarning) {
    Profile p = make_ops_profile("Damaged", 2);
    p.sync_pack_ids = {base::Uuid::new_v4()};
    ASSERT_TRUE(store_.upsert_many({p, make_ops_profile("Fine", 0)}));
    exec("PRAGMA ignore_check_constraints = ON");
    exec("UPDATE profile_mods SET source = 'not json' WHERE ordinal = 1");
    exec("UPDATE profile_sync_packs SET pack_id = 'nope'");

    ScopedCapture log;
    auto loaded = store_.load_all().value();
    ASSERT_EQ(loaded.size(), 2u);
    ASSERT_EQ(loaded.at(p.id).mods.size(), 1u);
    EXPECT_EQ(loaded.at(p.id).mods[0], p.mods[0]);
    EXPECT_TRUE(loaded.at(p.id).sync_pack_ids.empty());
    EXPECT_EQ(log->count("Skipping an unreadable mod row: "), 1);
    EXPECT_EQ(log->count("Skipping an unreadable sync pack link"), 1);
}

// The warning of a skipped row says why, for a JSON and for a database error alike.
TEST_F(Store, SkipWarningsCarryTheReason) {
    struct Case {
        std::string set;
        std::string warning;
    };
    // The JSON text has 16 characters and its end is where the missing field is noticed, hence
    // column 16. The word 'yes' is no number, so SQLite keeps it as TEXT even in an INTEGER
    // column.
    const Case cases[] = {
        {R"(source = '{"type":"local"}')",
         "Skipping an unreadable mod row: JSON error: missing field `file_name` at line 1 column 16"},
        {"enabled = 'yes'",
         "Skipping an unreadable mod row: Database error: Column 'enabled' holds TEXT where INTEGER is expected"},
    };
    exec("PRAGMA ignore_check_constraints = ON");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        Profile p = make_ops_profile("Damaged", 1);
        ASSERT_TRUE(store_.upsert_many({p}));
        exec("UPDATE profile_mods SET " + c.set + " WHERE profile_id = '" + p.id.to_string() + "'");
        // The capture opens after the write and the damage, so the whole list of warnings can be
        // compared with the one expected text.
        ScopedCapture log;
        auto loaded = store_.load_all();
        ASSERT_TRUE(loaded);
        EXPECT_TRUE(loaded->at(p.id).mods.empty());
        EXPECT_EQ(log->messages(tandel_logging::Level::Warn), std::vector<std::string>{c.warning});
        ASSERT_TRUE(store_.delete_profile_row(p.id));
    }
}

TEST(StoreWithoutDatabase, EmptyInputsSucceedOthersFail) {
    const ProfileStore empty_slot{std::make_shared<state::db::Db>()};
    const ProfileStore no_slot;
    const base::Uuid id = base::Uuid::new_v4();
    for (const ProfileStore* store : {&empty_slot, &no_slot}) {
        // Empty input is answered before a pool is looked for, so these four succeed with no
        // database.
        EXPECT_TRUE(store->upsert_many({}));
        EXPECT_TRUE(store->upsert_mods(id, {}));
        EXPECT_EQ(store->delete_mods(id, {}).value(), 0u);
        EXPECT_EQ(store->set_mod_flag(id, ModFlag::Enabled, {}, true).value(), 0u);

        std::vector<AppError> errors;
        errors.push_back(store->pool().error());
        errors.push_back(store->load_all().error());
        errors.push_back(store->counts().error());
        errors.push_back(store->get_meta("k").error());
        errors.push_back(store->is_migrated().error());
        errors.push_back(store->mark_migrated().error());
        errors.push_back(store->upsert_many({make_ops_profile("P")}).error());
        errors.push_back(store->delete_mods(id, {id}).error());
        errors.push_back(store->set_mods_enabled(id, {id}, true).error());
        // An empty list means "clear the links" here, so it needs the database and fails, unlike
        // the empty calls above.
        errors.push_back(store->set_sync_pack_ids(id, {}).error());
        errors.push_back(store->set_tandel_mod_rows(id, {}).error());
        errors.push_back(store->add_playtime(id, 1).error());
        errors.push_back(store->delete_profile_row(id).error());
        for (const auto& e : errors) {
            EXPECT_EQ(e.kind(), ErrorKind::Other);
            EXPECT_EQ(e.text(), kDatabaseUnavailable);
        }
    }
}

}  // namespace
