// ProfileManager persistence against a real "app.db": first load, saving profiles and mods,
// the persist rule, and the orderings that the save lock and the loaded flag guarantee.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "state/db.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/profiles/profile_store.hpp"
#include "state/app_db_fixture.hpp"
#include "state/state_test_support.hpp"

namespace {

using namespace state::profile_state;
using state_test::Gate;
using state_test::ScopedCapture;

// Drives a ProfileManager over the fixture's database and checks with SQL what reached the tables.
// Most tests place profiles directly in the manager's in-memory map with put, then call
// save_profile or save_mods; triggers log each profile row written, which shows whether a save
// wrote or skipped. The load tests seed the store first and then call ensure_profiles_loaded. The
// race tests hold one operation at a named pause point with a Gate, act from another thread, and
// only then release it.
Mod local_mod(const std::string& file) {
    Mod m;
    m.source.value = ModSource::Local{file};
    return m;
}

// The name doubles as the path and as the stem of the mod files: "alpha" with 2 mods gets
// alpha0.jar and alpha1.jar. The creation time is fixed, so it does not depend on when the test
// runs.
Profile make_profile(const std::string& name, int mods = 1) {
    Profile p;
    p.name = name;
    p.path = name;
    p.game_version = "1.20.1";
    p.loader = ModLoader::Fabric;
    p.created = {1'700'000'000, 0};
    for (int i = 0; i < mods; ++i) p.mods.push_back(local_mod(name + std::to_string(i) + ".jar"));
    return p;
}

class Persistence : public state_test::AppDbTest {
protected:
    // The base set-up comes first because SQLite refuses a trigger on a table that does not exist
    // yet.
    void SetUp() override {
        AppDbTest::SetUp();
        // Counts the profile rows written, so a test can tell a write from a skipped one.
        exec("CREATE TABLE write_log (n INTEGER); "
             "CREATE TRIGGER count_writes AFTER UPDATE ON profiles BEGIN INSERT INTO write_log VALUES (1); END; "
             "CREATE TRIGGER count_inserts AFTER INSERT ON profiles BEGIN INSERT INTO write_log VALUES (1); END;");
    }
    // Counts rows, not calls: storing two profiles in one call adds 2. Writes to other tables,
    // such as profile_mods, add nothing.
    std::int64_t writes() { return count("SELECT COUNT(*) FROM write_log"); }

    // Changes the map without telling the manager, so a later save_profile has to notice the
    // difference by itself. The exclusive lock is needed because race tests call this while
    // another thread is inside the manager.
    void put(const Profile& p) {
        std::unique_lock lk(manager_->profiles()->mutex);
        manager_->profiles()->map.insert_or_assign(p.id, p);
    }
    std::size_t map_size() {
        std::shared_lock lk(manager_->profiles()->mutex);
        return manager_->profiles()->map.size();
    }

    // The base class is constructed before this member, so dir_ and db_ are ready to be passed in.
    std::shared_ptr<ProfileManager> manager_ = std::make_shared<ProfileManager>(dir_ / "profiles.json", db_, db_);
};

TEST_F(Persistence, SaveTwiceWritesOnceAndAgainAfterSaveModsOrForget) {
    Profile p = make_profile("alpha", 2);
    put(p);
    ASSERT_TRUE(manager_->save_profile(p.id));
    EXPECT_EQ(writes(), 1);
    ASSERT_TRUE(manager_->save_profile(p.id));
    EXPECT_EQ(writes(), 1) << "unchanged profile must not be written again";

    // Saving single mods makes the next full save write again although the profile did not change:
    // the count goes from 1 to 2. forget_persisted below has the same effect.
    ASSERT_TRUE(manager_->save_mods(p.id, {p.mods[1].id}));
    ASSERT_TRUE(manager_->save_profile(p.id));
    EXPECT_EQ(writes(), 2);

    manager_->forget_persisted(p.id);
    ASSERT_TRUE(manager_->save_profile(p.id));
    EXPECT_EQ(writes(), 3);

    p.name = "alpha renamed";
    put(p);
    ASSERT_TRUE(manager_->save_profile(p.id));
    EXPECT_EQ(writes(), 4);

    // Absent ids and no mod ids are not errors.
    EXPECT_TRUE(manager_->save_profile(base::Uuid::new_v4()));
    // With an empty id list even an unknown profile is fine; the next test shows that one mod id
    // turns this into an error. On a known profile, an id that matches no mod is ignored.
    EXPECT_TRUE(manager_->save_mods(base::Uuid::new_v4(), {}));
    EXPECT_TRUE(manager_->save_mods(p.id, {base::Uuid::new_v4()}));
    EXPECT_EQ(writes(), 4);
}

TEST_F(Persistence, SaveModsOfUnknownProfileIsProfileNotFound) {
    const auto id = base::Uuid::new_v4();
    auto r = manager_->save_mods(id, {base::Uuid::new_v4()});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::ProfileNotFound);
    // The message has to name the missing profile's id.
    EXPECT_NE(r.error().message().find(id.to_string()), std::string::npos);
}

TEST_F(Persistence, ShouldPersistTable) {
    Profile transient = make_profile("t");
    Profile temp = make_profile("x");
    temp.path = "tandelclient/temp/abc";
    Profile near_temp = make_profile("y");
    // Shares only leading text with the temp folder, so the rule must compare whole path segments.
    near_temp.path = "tandelclient/temporary";
    Profile standard = make_profile("s");
    standard.is_standard_version = true;
    Profile standard_copy = standard;
    // The copy starts with the original's id; without a new one, put would replace the original in
    // the map.
    standard_copy.id = base::Uuid::new_v4();
    // Naming its source is what makes a standard version persistent.
    standard_copy.source_standard_profile_id = standard.id;
    Profile plain = make_profile("p");
    const std::unordered_set<base::Uuid> transient_ids{transient.id};

    struct Case {
        const Profile* profile;
        bool persisted;
    } cases[] = {{&transient, false}, {&temp, false},         {&near_temp, true},
                 {&standard, false},  {&standard_copy, true}, {&plain, true}};
    for (const auto& c : cases) EXPECT_EQ(should_persist(*c.profile, transient_ids), c.persisted) << c.profile->name;

    // The same rule decides what save_profile writes; a registered transient profile lives in
    // memory only.
    manager_->register_transient_profile(transient);
    for (const auto& c : cases) {
        if (c.profile != &transient) put(*c.profile);
        // A profile that must not be stored is skipped with success, not reported as an error.
        ASSERT_TRUE(manager_->save_profile(c.profile->id));
    }
    // The three rows are near_temp, standard_copy and plain.
    EXPECT_EQ(count("SELECT COUNT(*) FROM profiles"), 3);
    EXPECT_EQ(manager_->transient_ids().count(transient.id), 1u);
}

TEST_F(Persistence, MigratedJsonPathAndContentHash) {
    // The suffix goes after the whole file name; the .json extension is kept.
    EXPECT_EQ(migrated_json_path("/a/profiles.json"), std::filesystem::path("/a/profiles.json.migrated"));
    Profile p = make_profile("h");
    Profile q = p;
    EXPECT_EQ(*content_hash(p), *content_hash(q));
    // Play time counts as content, so one second more must give another hash.
    q.playtime_seconds = 1;
    EXPECT_NE(*content_hash(p), *content_hash(q));
}

TEST_F(Persistence, FirstLoadRunsMigrationsAndRemembersTheirWrites) {
    Profile a = make_profile("a"), b = make_profile("b");
    // Written through the store, so the manager has no memory of having saved these rows.
    ASSERT_TRUE(manager_->store().upsert_many({a, b}));
    // Clears the two rows logged by the seeding, so that writes() counts from zero.
    exec("DELETE FROM write_log");
    // The callback edits the loaded map in place and returns the ids it changed; only those are
    // written back, here one of two.
    manager_->set_migrate_profiles([&](ProfileMap& map) {
        map.at(a.id).selected_tandel_pack_id = "tandel-prod";
        return std::vector<base::Uuid>{a.id};
    });
    ScopedCapture log;
    ASSERT_TRUE(manager_->ensure_profiles_loaded());
    EXPECT_TRUE(log->has("ProfileManager: Persisting 1 migrated profile(s)..."));
    EXPECT_TRUE(log->has("ProfileManager: Profiles loaded successfully."));
    EXPECT_EQ(writes(), 1);
    EXPECT_EQ(map_size(), 2u);
    // The migrated profile was remembered, the other is written in full by its first save.
    ASSERT_TRUE(manager_->save_profile(a.id));
    EXPECT_EQ(writes(), 1);
    ASSERT_TRUE(manager_->save_profile(b.id));
    EXPECT_EQ(writes(), 2);
    // Loaded: later calls do not read the store again.
    log->clear();
    ASSERT_TRUE(manager_->ensure_profiles_loaded());
    EXPECT_FALSE(log->has("loading them now"));
}

TEST_F(Persistence, EmptyStoreCountsAsLoadedOnce) {
    ScopedCapture log;
    ASSERT_TRUE(manager_->ensure_profiles_loaded());
    ASSERT_TRUE(manager_->ensure_profiles_loaded());
    // An empty result must still set the loaded flag, or the second call would read the store and
    // log again.
    EXPECT_EQ(log->count("Profiles not loaded yet"), 1);
}

TEST_F(Persistence, LoadWithoutDatabaseFails) {
    // The manager shares this handle, so taking the pool out leaves it without a database too.
    if (auto pool = db_->take()) pool->close();
    auto r = manager_->ensure_profiles_loaded();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Other error: " + std::string(state::profile_store::kDatabaseUnavailable));
    Profile z = make_profile("z");
    put(z);
    // Being in memory is not enough: the save must report the failure.
    EXPECT_FALSE(manager_->save_profile(z.id));
}

// A mod added while an older copy of its profile is being written survives: save_mods waits
// for that save and writes after it.
TEST_F(Persistence, RaceModRowSurvivesAConcurrentProfileSave) {
    Profile p = make_profile("race", 1);
    put(p);
    Gate gate("save_profile:copied");
    manager_->set_pause_point([&](std::string_view point) { gate.hook(point); });

    auto saver = std::async(std::launch::async, [&] { return manager_->save_profile(p.id); });
    gate.wait_reached();  // the saver holds a copy without the new mod

    Profile with_mod = p;
    with_mod.mods.push_back(local_mod("new.jar"));
    // Replaces the map entry after the saver took its copy, so that copy is now out of date.
    put(with_mod);
    auto mod_writer = std::async(std::launch::async, [&] { return manager_->save_mods(p.id, {with_mod.mods[1].id}); });
    // The timeout shows that the mod writer is blocked. If it ran now, the saver would afterwards
    // write its older mod list over the new row.
    EXPECT_EQ(mod_writer.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);

    // The release must come before the get calls, which would otherwise wait forever on the paused
    // saver.
    gate.release();
    ASSERT_TRUE(saver.get());
    ASSERT_TRUE(mod_writer.get());
    EXPECT_EQ(count("SELECT COUNT(*) FROM profile_mods WHERE id = '" + with_mod.mods[1].id.to_string() + "'"), 1);
}

// A profile created while the first load runs is kept when the load publishes its map.
TEST_F(Persistence, RaceProfileCreatedDuringFirstLoadStays) {
    Profile stored = make_profile("stored");
    ASSERT_TRUE(manager_->store().upsert_many({stored}));
    Gate gate("load:before_publish");
    manager_->set_pause_point([&](std::string_view point) { gate.hook(point); });

    auto loader = std::async(std::launch::async, [&] { return manager_->ensure_profiles_loaded(); });
    // The load is now held just before it publishes, so the profile put below is missing from what
    // it has read.
    gate.wait_reached();
    Profile created = make_profile("created");
    put(created);
    // This save must finish while the load is still paused; if it waited for the load, the test
    // would hang, as the release comes after it.
    ASSERT_TRUE(manager_->save_profile(created.id));
    gate.release();
    ASSERT_TRUE(loader.get());

    std::shared_lock lk(manager_->profiles()->mutex);
    // Publishing has to merge: replacing the map would lose the created profile, and keeping the
    // old one would lose the stored profile.
    EXPECT_TRUE(manager_->profiles()->map.contains(created.id));
    EXPECT_TRUE(manager_->profiles()->map.contains(stored.id));
}

}  // namespace
