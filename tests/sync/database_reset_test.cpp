// "Reset database and restart" after a crash that damaged the database, as the start-up failure
// dialog does it: the State let go without its exit snapshot, the database set moved aside as "app.db.broken.<time>", the
// newest snapshot put in its place, then a new start. What the sync packs held stays live: a
// change older than the snapshot pause comes back from the snapshot, a newer one from the
// pack's folder.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "state/db.hpp"
#include "sync/account_pack.hpp"
#include "sync/sync_world.hpp"
#include "utils/runtime.hpp"

namespace {
namespace database_reset {

using namespace sync_test;
using namespace std::chrono_literals;
using state_test::read_file;
using state_test::write_file;
using sync_packs::engine::SyncEngine;

// The database's header destroyed (a reset keeps a database that is not damaged), then the set
// moved aside and the newest snapshot put in its place, with no State running.
void reset_database(World& world) {
    const fs::path db = world.root() / "meta" / "app.db";
    state_test::destroy_header(db);
    const fs::path snapshots = state::db::snapshot_folder_of(db);
    ASSERT_EQ(snapshots, world.root() / "meta" / "backups" / "db") << "beside the database, not in the game folder";
    auto moved = state::db::reset_database_at(db, nullptr, snapshots);
    ASSERT_TRUE(moved) << moved.error().message();
    ASSERT_TRUE(moved->aside) << "the database was moved aside";
    EXPECT_TRUE(moved->aside->filename().string().starts_with("app.db.broken."));
    EXPECT_TRUE(fs::is_regular_file(*moved->aside));
    EXPECT_TRUE(fs::is_regular_file(db)) << "a snapshot took its place";
}

// The profile manager's snapshots on the test's clock, the last one taken now (so the pause of
// what changes next starts now).
void snapshots_on(World& world, utils::ManualClock& clock) {
    world.state().profile_manager->wait_for_background_snapshots();
    world.state().profile_manager->set_clock(clock);
    world.state().profile_manager->snapshot_after_profile_change();
}

// Where the file is now, below the master and the profile's folder (no link followed).
bool live(const fs::path& master, const fs::path& instance, const std::string& rel) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(master / rel, ec)) ||
           fs::is_regular_file(fs::symlink_status(instance / rel, ec));
}

TEST(DatabaseReset, WorldsAdoptedThenDroppedJustBeforeACrashAreLiveAfterTheReset) {
    utils::ManualClock clock{std::chrono::system_clock::now()};
    World world;
    snapshots_on(world, clock);
    // The profile is kept in a snapshot at once; everything after it waits for the pause.
    auto profile = world.profile("a");
    const fs::path saves = world.instance(profile) / "saves";
    std::vector<std::string> files;
    for (int w = 0; w < 3; ++w)
        for (int f = 0; f < 17; ++f) {
            files.push_back("World " + std::to_string(w) + "/region/r." + std::to_string(f) + ".mca");
            write_file(saves / files.back(), "world " + std::to_string(w) + " part " + std::to_string(f));
        }
    const auto pack = world.pack("Worlds", {dir_link("saves")});
    world.subscribe(profile, {pack.id});
    ASSERT_TRUE(SyncEngine::prepare_for_launch(profile, std::nullopt));
    ASSERT_TRUE(fs::is_symlink(saves)) << "the worlds were adopted into the master";
    auto released = SyncEngine::detach_pack_from_profile(profile.id, pack.id, model::DetachMode::Drop);
    ASSERT_TRUE(released) << released.error().message();
    ASSERT_TRUE(fs::is_directory(fs::symlink_status(saves)) && fs::is_empty(saves)) << "drop keeps no copy";
    clock.advance(1s);

    world.restart([&] { reset_database(world); });
    const fs::path master = world.master(pack, "saves");
    std::size_t found = 0;
    for (const auto& rel : files) found += live(master, world.instance(profile) / "saves", rel) ? 1 : 0;
    EXPECT_EQ(found, files.size()) << "every world file is live, none only in the trash";
    EXPECT_EQ(world.trashed("sync_packs"), 0u);
    EXPECT_EQ(read_file(master / files.front()), "world 0 part 0");
    // The pack is in the window again, named by what it holds; the account pack as it was made.
    auto back = world.store().get_pack(pack.id);
    ASSERT_TRUE(back && *back);
    EXPECT_EQ((*back)->name, "Recovered pack (saves)");
    auto account = world.store().get_pack(sync_packs::account_pack::ACCOUNT_PACK_ID);
    ASSERT_TRUE(account && *account);
    EXPECT_EQ((*account)->name, sync_packs::account_pack::kName);
    EXPECT_EQ((*account)->targets.size(), sync_packs::account_pack::targets().size());
}

TEST(DatabaseReset, APackMadeMoreThanThePauseBeforeACrashIsBackFromTheSnapshot) {
    utils::ManualClock clock{std::chrono::system_clock::now()};
    World world;
    snapshots_on(world, clock);
    // No profile changes: the pack's own rows ask for the snapshot.
    const auto pack = world.pack("Shared worlds", {dir_link("saves"), file_copy("servers.dat")});
    write_file(world.master(pack, "saves") / "World/level.dat", "world");
    clock.advance(35s);
    world.state().profile_manager->wait_for_background_snapshots();

    world.restart([&] { reset_database(world); });
    auto back = world.store().get_pack(pack.id);
    ASSERT_TRUE(back && *back);
    EXPECT_EQ((*back)->name, "Shared worlds") << "from the snapshot, not brought back from its folder";
    EXPECT_EQ((*back)->targets, pack.targets);
    EXPECT_EQ(read_file(world.master(pack, "saves") / "World/level.dat"), "world");
}

}  // namespace database_reset
}  // namespace
