// The play time of an ended game: in the profile map and in the launcher database.

#include <gtest/gtest.h>

#include "state/processes/process_state.hpp"
#include "state/profiles/profile_store.hpp"
#include "state/state_test_support.hpp"

namespace {

using state::profile_state::Profile;
using state::profile_state::ProfileManager;

TEST(Playtime, AddedInMemoryAndInTheDatabase) {
    state_test::TempDir dir;
    auto db = std::make_shared<state::db::Db>();
    ASSERT_TRUE(state::db::open_or_reopen_at(*db, dir / "app.db"));
    auto manager = std::make_shared<ProfileManager>(dir / "profiles.json", db, db);
    Profile p;
    p.name = "Played";
    p.path = "played";
    p.game_version = "1.20.1";
    p.playtime_seconds = 5;
    ASSERT_TRUE(state::profile_store::ProfileStore(db).upsert_many({p}));
    p.playtime_seconds = UINT64_MAX - 10;  // the in-memory counter stops at the top
    {
        std::unique_lock write(manager->profiles()->mutex);
        manager->profiles()->map.insert_or_assign(p.id, p);
    }
    ASSERT_TRUE(manager->add_playtime(p.id, 61));
    {
        std::shared_lock read(manager->profiles()->mutex);
        EXPECT_EQ(manager->profiles()->map.at(p.id).playtime_seconds, UINT64_MAX);
    }
    const auto stored = state::profile_store::ProfileStore(db).load_all();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->at(p.id).playtime_seconds, 66u);

    // A profile that is not in the map: the statement changes no row and still succeeds.
    EXPECT_TRUE(manager->add_playtime(base::Uuid::new_v4(), 5));
    // No database: the in-memory addition stays, the error comes back.
    if (auto pool = db->take()) pool->close();
    {
        std::unique_lock write(manager->profiles()->mutex);
        manager->profiles()->map.at(p.id).playtime_seconds = 100;
    }
    EXPECT_FALSE(manager->add_playtime(p.id, 7));
    std::shared_lock read(manager->profiles()->mutex);
    EXPECT_EQ(manager->profiles()->map.at(p.id).playtime_seconds, 107u);
}

}  // namespace
