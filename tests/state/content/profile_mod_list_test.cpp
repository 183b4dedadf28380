// The mod list operations of ProfileManager against a real "app.db": which rows are written
// (statements traced on the database's connections), what stays in memory, and the ordering with
// whole-profile saves.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "state/db.hpp"
#include "state/content/profile_mods.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/profiles/profile_store.hpp"
#include "state/app_db_fixture.hpp"
#include "state/state_test_support.hpp"
#include "state/statement_trace.hpp"

namespace {

using namespace state::profile_state;
namespace pm = state::profile_mods;

Profile mod_list_profile(int mods) {
    Profile p;
    p.name = "mods";
    p.path = "mods";
    p.game_version = "1.20.1";
    p.loader = ModLoader::Fabric;
    for (int i = 0; i < mods; ++i) {
        Mod m;
        m.source.value = ModSource::Local{"m" + std::to_string(i) + ".jar"};
        p.mods.push_back(std::move(m));
    }
    return p;
}

class ModList : public state_test::AppDbTest {
protected:
    // Stores the profile and puts it into the map.
    Profile stored(int mods) {
        Profile p = mod_list_profile(mods);
        EXPECT_TRUE(manager_->store().upsert_many({p}));
        std::unique_lock lk(manager_->profiles()->mutex);
        manager_->profiles()->map.insert_or_assign(p.id, p);
        return p;
    }
    Profile in_memory(const base::Uuid& id) {
        std::shared_lock lk(manager_->profiles()->mutex);
        return manager_->profiles()->map.at(id);
    }
    Profile in_database(const base::Uuid& id) { return manager_->store().load_all().value().at(id); }

    std::shared_ptr<ProfileManager> manager_ = std::make_shared<ProfileManager>(dir_ / "profiles.json", db_, db_);
};

TEST_F(ModList, EnablingWritesOnlyTheEntriesThatChanged) {
    Profile p = stored(3);
    ASSERT_TRUE(pm::set_mods_enabled(*manager_, p.id, {p.mods[1].id, p.mods[2].id}, false));
    // That change's snapshot is taken at once on another connection; the trace starts after it.
    manager_->wait_for_background_snapshots();
    state_test::ScopedCapture logs;
    state_test::StatementTrace trace(*db_);

    // m0 already on, m1 off, one id unknown.
    auto changed = pm::set_mods_enabled(*manager_, p.id, {p.mods[0].id, p.mods[1].id, base::Uuid::new_v4()}, true);
    ASSERT_TRUE(changed) << changed.error().message();
    EXPECT_EQ(*changed, 1u);
    const auto updates = trace.starting("UPDATE profile_mods SET enabled = ?2");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_NE(updates[0].find("IN (?3)"), std::string::npos) << updates[0];
    EXPECT_TRUE(logs->has("Set 1 of 3 requested mod(s) to enabled=true in profile " + p.id.to_string()));
    const Profile db = in_database(p.id);
    EXPECT_TRUE(db.mods[0].enabled);
    EXPECT_TRUE(db.mods[1].enabled);
    EXPECT_FALSE(db.mods[2].enabled);
    EXPECT_EQ(in_memory(p.id).mods, db.mods);

    // Nothing asked: nothing locked, logged or run.
    trace.clear();
    logs->clear();
    EXPECT_EQ(pm::set_mods_enabled(*manager_, p.id, {}, true).value(), 0u);
    EXPECT_EQ(pm::delete_mods(*manager_, p.id, {}).value(), 0u);
    EXPECT_TRUE(trace.all().empty());
    EXPECT_TRUE(logs->lines().empty());

    // A single mod the profile does not hold is an error, not a zero.
    auto missing = pm::set_mod_enabled(*manager_, p.id, base::Uuid::new_v4(), true);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::Other);
    EXPECT_NE(missing.error().message().find("not found in profile " + p.id.to_string()), std::string::npos);
}

TEST_F(ModList, LargeRemovalsRunInStatementsOf900Ids) {
    Profile p = stored(1801);
    state_test::StatementTrace trace(*db_);
    std::vector<base::Uuid> ids;
    for (const auto& m : p.mods) ids.push_back(m.id);
    ids.push_back(p.mods[0].id);  // a repeated id is removed once

    auto removed = pm::delete_mods(*manager_, p.id, ids);
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_EQ(*removed, 1801u);
    const auto deletes = trace.starting("DELETE FROM profile_mods WHERE profile_id = ?1 AND id IN (");
    ASSERT_EQ(deletes.size(), 3u);
    EXPECT_NE(deletes[0].find("?901)"), std::string::npos);
    EXPECT_NE(deletes[1].find("IN (?2, "), std::string::npos);
    EXPECT_NE(deletes[1].find("?901)"), std::string::npos);
    EXPECT_NE(deletes[2].find("IN (?2)"), std::string::npos);
    EXPECT_TRUE(in_memory(p.id).mods.empty());
    EXPECT_TRUE(in_database(p.id).mods.empty());
}

TEST_F(ModList, TransientProfileChangesInMemoryOnly) {
    Profile p = mod_list_profile(2);
    manager_->register_transient_profile(p);
    state_test::StatementTrace trace(*db_);
    EXPECT_EQ(pm::set_mod_enabled(*manager_, p.id, p.mods[0].id, false).value(), 1u);
    EXPECT_EQ(pm::delete_mod(*manager_, p.id, p.mods[1].id).value(), 1u);
    TandelModIdentifier pack_mod{"pack", "sodium", "1.20.1", ModLoader::Fabric};
    EXPECT_EQ(pm::set_tandel_mod_statuses(*manager_, p.id, {{pack_mod, false}}).value(), 1u);
    EXPECT_TRUE(trace.all().empty());
    const Profile now = in_memory(p.id);
    ASSERT_EQ(now.mods.size(), 1u);
    EXPECT_FALSE(now.mods[0].enabled);
    EXPECT_TRUE(now.disabled_tandel_mods_detailed.contains(pack_mod));
}

TEST_F(ModList, PackModStatusesApplyInOrderInOneTransaction) {
    Profile p = stored(0);
    TandelModIdentifier a{"pack", "sodium", "1.20.1", ModLoader::Fabric};
    TandelModIdentifier b{"pack", "iris", "1.20.1", ModLoader::Fabric};
    // Off then on again leaves no row; switching on what is not off changes nothing.
    EXPECT_EQ(pm::set_tandel_mod_statuses(*manager_, p.id, {{a, false}, {b, false}, {a, true}, {a, true}}).value(), 3u);
    EXPECT_EQ(pm::set_tandel_mod_status(*manager_, p.id, "pack", "iris", "1.20.1", ModLoader::Fabric, true).value(), 0u);
    const Profile db = in_database(p.id);
    EXPECT_EQ(db.disabled_tandel_mods_detailed, DisabledTandelMods{b});
    EXPECT_EQ(in_memory(p.id).disabled_tandel_mods_detailed, DisabledTandelMods{b});
    auto unknown = pm::set_tandel_mod_statuses(*manager_, base::Uuid::new_v4(), {{a, false}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), ErrorKind::ProfileNotFound);
}

// A flag written while an older copy of the profile is being saved is not lost: the row write
// waits for that save and runs after it.
TEST_F(ModList, FlagWrittenDuringAProfileSaveSurvivesIt) {
    Profile p = stored(1);
    manager_->forget_persisted(p.id);
    state_test::Gate gate("save_profile:copied");
    manager_->set_pause_point([&](std::string_view point) { gate.hook(point); });

    auto saver = std::async(std::launch::async, [&] { return manager_->save_profile(p.id); });
    gate.wait_reached();  // the saver holds a copy with the mod switched on
    auto flag = std::async(std::launch::async, [&] { return pm::set_mod_enabled(*manager_, p.id, p.mods[0].id, false); });
    EXPECT_EQ(flag.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    gate.release();
    ASSERT_TRUE(saver.get());
    ASSERT_EQ(flag.get().value(), 1u);
    EXPECT_FALSE(in_database(p.id).mods[0].enabled);
    EXPECT_FALSE(in_memory(p.id).mods[0].enabled);
}

TEST_F(ModList, ClosedDatabaseKeepsTheChangeInMemoryAndSaysSo) {
    Profile p = stored(1);
    if (auto pool = db_->take()) pool->close();
    auto r = pm::set_mod_enabled(*manager_, p.id, p.mods[0].id, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "Other error: The launcher database is not available, profiles cannot be read or written");
    EXPECT_FALSE(in_memory(p.id).mods[0].enabled);
}

}  // namespace
