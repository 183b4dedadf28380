// The engine over real profiles, packs and folders: a launch, the write-back after the game,
// a busy pack, a failing target, no database, a throw-away profile, and every way of releasing.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "sync/account_pack.hpp"
#include "sync/engine.hpp"
#include "sync/sync_world.hpp"

namespace {

using namespace sync_test;
using sync_packs::engine::SyncEngine;
using state_test::read_file;
using state_test::write_file;
namespace report = sync_packs::report;
namespace account_pack = sync_packs::account_pack;

// Folds path and failure into one string per target, so a single vector comparison checks order,
// presence and errors together. A target that carries an error gets " !" after its path, as in
// "shaderpacks !".
std::vector<std::string> target_paths(const report::SyncPackResult& pack) {
    std::vector<std::string> out;
    for (const auto& t : pack.targets) out.push_back(t.target_path + (t.error ? " !" : ""));
    return out;
}

// Finds a pack's entry by id. The pointer leads into rep.packs, so the report must outlive it and
// must not be changed meanwhile. An id without an entry gives nullptr, which callers assert on
// before they read through it.
const report::SyncPackResult* result_of(const report::SyncReport& rep, const base::Uuid& pack) {
    for (const auto& p : rep.packs)
        if (p.pack_id == pack) return &p;
    return nullptr;
}

struct TwoPacks {
    model::SyncPack link;   // "config" linked, one jar of its own
    model::SyncPack files;  // "options.txt" merged, "servers.dat" copied, "shaderpacks" that cannot be prepared
    ps::Profile one, two;
};

// Subscribes both profiles to the same packs in the same order, Links before Files. The first test
// reads the report by index and relies on that order. A fresh profile has no launch behind it yet;
// each test prepares the ones it needs.
TwoPacks two_packs(World& world) {
    TwoPacks t;
    t.link = world.pack("Links", {dir_link("config")});
    t.files = world.pack("Files", {file_merge("options.txt"), file_copy("servers.dat"), dir_link("shaderpacks")});
    // The jar lies in the pack's own mods folder and is not a declared target. The first test
    // still expects a "mods" result beside "config", and this exact path in run->jars.
    write_file(sync_packs::paths::pack_mods_dir(t.link.id) / "Pack.jar", "jar");
    // A file where the master folder of "shaderpacks" must be: that target fails.
    write_file(world.master(t.files, "shaderpacks"), "in the way");
    write_file(world.master(t.files, "servers.dat"), "servers");
    t.one = world.profile("one", {t.link.id, t.files.id});
    t.two = world.profile("two", {t.link.id, t.files.id});
    return t;
}

TEST(SyncEngine, ALaunchAndTheWriteBackAfterTheGame) {
    World world;
    state_test::ScopedCapture log;
    TwoPacks t = two_packs(world);
    const auto account = *base::Uuid::parse("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
    // The instance has options before its first launch while the test gives the pack no master for
    // them, so the merge starts from the profile's side.
    write_file(world.instance(t.one) / "options.txt", "fov:70\n");

    auto run = SyncEngine::prepare_for_launch(t.one, account);
    ASSERT_TRUE(run) << run.error().message();
    const auto& rep = run->report;
    EXPECT_EQ(rep.profile_id, t.one.id);
    // Asserted rather than expected, because the checks below index up to packs[2]: the account
    // pack, then Links, then Files.
    ASSERT_EQ(rep.packs.size(), 3u);
    EXPECT_EQ(rep.packs[0].pack_id, account_pack::ACCOUNT_PACK_ID) << "the account pack runs first";
    EXPECT_TRUE(rep.packs[0].targets.empty()) << "every user pack wins its paths";
    EXPECT_EQ(rep.conflicts.size(), 3u);
    EXPECT_EQ(target_paths(rep.packs[1]), (std::vector<std::string>{"config", "mods"}));
    EXPECT_EQ(target_paths(rep.packs[2]), (std::vector<std::string>{"options.txt", "servers.dat", "shaderpacks !"}))
        << "a failing target keeps its error; the others ran";
    EXPECT_EQ(run->jars, (std::vector<fs::path>{sync_packs::paths::pack_mods_dir(t.link.id) / "Pack.jar"}));
    EXPECT_TRUE(fs::is_symlink(world.instance(t.one) / "config"));
    EXPECT_EQ(read_file(world.instance(t.one) / "servers.dat"), "servers");
    // The launch records its account under the profile's id. The write-back takes no account
    // argument, so this record is how it learns which one to use.
    EXPECT_EQ(account_pack::launch_account(t.one.id), account.to_simple_string());
    EXPECT_TRUE(log->has("Sync packs prepared for 'one': "));
    EXPECT_TRUE(log->has("Sync target 'shaderpacks' of pack 'Files' failed: "));

    // Another profile launches with another account meanwhile.
    ASSERT_TRUE(SyncEngine::prepare_for_launch(t.two, base::Uuid::new_v4()));

    // The game changed the options: written back into the pack's master.
    write_file(world.instance(t.one) / "options.txt", "fov:100\n");
    // Puts the master's time well behind the instance's copy, which was written just above. The
    // newer copy wins, so the write-back goes through.
    set_time(world.master(t.files, "options.txt"), 1000);
    // What the exit watcher calls.
    world.state().sync_hooks.write_back_after_exit(t.one.id);
    // One target counts here because options.txt is the one file changed since the launch;
    // servers.dat still holds what was copied in.
    EXPECT_EQ(log->count("Sync packs wrote back 1 target(s) for profile " + t.one.id.to_string()), 1);
    EXPECT_EQ(read_file(world.master(t.files, "options.txt")), "fov:100\n");

    // Another game changed the pack's copy later still: the write-back is skipped, and what the
    // target's result says of it reaches the log, not only the report.
    write_file(world.instance(t.one) / "options.txt", "fov:110\n");
    set_time(world.instance(t.one) / "options.txt", 2000);
    // The master at 3000 is now later than the instance's copy at 2000, so "fov:110" must not
    // replace the "fov:100" written back before.
    set_time(world.master(t.files, "options.txt"), 3000);
    world.state().sync_hooks.write_back_after_exit(t.one.id);
    EXPECT_EQ(log->count("Another instance changed 'options.txt' more recently, the write back was skipped"), 1);
    EXPECT_EQ(read_file(world.master(t.files, "options.txt")), "fov:100\n");
}

TEST(SyncEngine, TheAccountPackWritesBackUnderTheLaunchAccount) {
    World world;
    // No pack ids are given, so no user pack claims options.txt and the account pack handles it.
    auto alone = world.profile("alone");
    const auto first = *base::Uuid::parse("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
    const auto second = *base::Uuid::parse("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb");
    ASSERT_TRUE(SyncEngine::prepare_for_launch(alone, first));
    // The active account changes while the game runs (another profile starts with it).
    auto other = world.profile("other");
    ASSERT_TRUE(SyncEngine::prepare_for_launch(other, second));

    write_file(world.instance(alone) / "options.txt", "fov:90\n");
    auto back = SyncEngine::write_back_after_exit(alone.id);
    ASSERT_TRUE(back) << back.error().message();
    // The text lands in the folder of the account recorded when this profile started. Using the
    // latest launch's account instead would put it under the second one, which the next check
    // rules out.
    EXPECT_EQ(read_file(account_pack::account_dir(first.to_simple_string()) / "options.txt"), "fov:90\n");
    EXPECT_FALSE(fs::exists(account_pack::account_dir(second.to_simple_string()) / "options.txt"));

    // A profile never launched has no recorded account: its account pack is left out.
    auto never = world.profile("never");
    back = SyncEngine::write_back_after_exit(never.id);
    ASSERT_TRUE(back);
    // With neither a user pack nor a recorded account there is nothing to run, and that counts as
    // success with an empty report, not as an error.
    EXPECT_TRUE(back->packs.empty());
}

TEST(SyncEngine, ABusyPackIsSkippedWhileTheOtherRuns) {
    World world;
    TwoPacks t = two_packs(world);
    // The lock below stays held for the whole launch, so the engine has to wait until it gives up.
    // A limit of 50 ms keeps that short.
    sync_packs::engine::testing::set_lock_wait(std::chrono::milliseconds(50));
    // The store hands out the mutex for this pack id, and the engine must contend for the same
    // one, or holding it here would block nothing.
    const auto mutex = world.store().lock_for(t.link.id);
    std::unique_lock held(*mutex);
    auto run = SyncEngine::prepare_for_launch(t.two, std::nullopt);
    // Released before the checks, so that the try_lock at the end can fail only because of
    // something the launch left behind.
    held.unlock();
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->report.warnings, (std::vector<std::string>{"Sync pack 'Links' is busy and was skipped"}));
    const auto* busy = result_of(run->report, t.link.id);
    ASSERT_NE(busy, nullptr);
    EXPECT_TRUE(busy->skipped);
    EXPECT_TRUE(busy->targets.empty());
    // Pack.jar belongs to Links. Skipping a pack has to drop its jars as well as its targets,
    // though the launch itself goes on.
    EXPECT_TRUE(run->jars.empty());
    const auto* files = result_of(run->report, t.files.id);
    ASSERT_NE(files, nullptr);
    EXPECT_FALSE(files->skipped);
    EXPECT_FALSE(files->targets.empty());
    // The wait gave up: the lock was not taken behind the test's back.
    EXPECT_TRUE(mutex->try_lock());
    mutex->unlock();
}

TEST(SyncEngine, NoDatabaseAndAThrowAwayProfile) {
    World world;
    state_test::ScopedCapture log;
    auto p = world.profile("plain");
    // The copy keeps the id of "plain" and differs in path and name alone, so those are what can
    // make the engine treat it differently.
    ps::Profile temp = p;
    temp.path = "tandelclient/temp/abc";
    temp.name = "temp";
    // Dropped after the profile has been created; the launches below then run without a store.
    world.drop_database();

    auto run = SyncEngine::prepare_for_launch(p, std::nullopt);
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->report.warnings,
              (std::vector<std::string>{"The launcher database is not available, sync packs were skipped"}));
    EXPECT_TRUE(run->report.packs.empty());
    EXPECT_EQ(log->count("Sync packs prepared for 'plain': 0 target(s) changed, 0 conflict(s)"), 1);

    run = SyncEngine::prepare_for_launch(temp, std::nullopt);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->report.profile_id, temp.id);
    // Even the missing database warning is absent, although the database is still gone: a
    // throw-away profile is turned away before the engine reports on the database.
    EXPECT_TRUE(run->report.packs.empty() && run->report.warnings.empty() && run->report.conflicts.empty());
    EXPECT_FALSE(log->has("Sync packs prepared for 'temp'"));
}

TEST(SyncEngine, Release) {
    World world;
    // Two profiles on one folder (one through a link), both subscribed to a shared link.
    const auto shared = world.pack("Shared", {dir_link("config")});
    auto real = world.profile("real", {shared.id});
    fs::create_directories(world.instance(real));
    // The link must exist before the "alias" profile is used, so that its instance path resolves
    // to the real folder and both subscribers share one "config".
    fs::create_directory_symlink(world.instance(real), world.instance(real).parent_path() / "alias");
    auto alias = world.profile("alias", {shared.id});
    ASSERT_TRUE(SyncEngine::prepare_for_launch(real, std::nullopt));
    ASSERT_TRUE(fs::is_symlink(world.instance(real) / "config"));
    auto changed = SyncEngine::detach_target_from_subscribers(shared.id, shared.targets[0].id, model::DetachMode::KeepCopy);
    ASSERT_TRUE(changed) << changed.error().message();
    // Two profiles subscribe, but their folders resolve to the same place. Counting by profile
    // would give 2 and release the same link twice.
    EXPECT_EQ(*changed, 1u) << "one folder, released once";
    EXPECT_FALSE(fs::is_symlink(world.instance(real) / "config"));

    // Releasing A leaves B's winning link alone.
    const auto a = world.pack("A", {dir_link("config")});
    const auto b = world.pack("B", {dir_link("config")});
    // Both packs want "config", and the later one in the list wins it: the link made at launch
    // points to B's master.
    auto both = world.profile("both", {a.id, b.id});
    ASSERT_TRUE(SyncEngine::prepare_for_launch(both, std::nullopt));
    auto rep = SyncEngine::detach_packs_from_profile(both.id, {a.id}, model::DetachMode::KeepCopy);
    ASSERT_TRUE(rep) << rep.error().message();
    // The link in place is not A's, so the release changes nothing. Removing it by path alone
    // would take away B's.
    EXPECT_EQ(report::SyncReport::changed_targets(rep->packs), 0u);
    EXPECT_EQ(fs::read_symlink(world.instance(both) / "config"), world.master(b, "config"));

    // A disabled pack with a disabled target is still released.
    const auto off = world.pack("Off", {dir_link("config")});
    auto user = world.profile("user", {off.id});
    ASSERT_TRUE(SyncEngine::prepare_for_launch(user, std::nullopt));
    auto target = off.targets[0];
    target.enabled = false;
    // The target and the pack are switched off after the launch, when the link already exists. A
    // release that looked at enabled entries alone would leave that link behind.
    ASSERT_TRUE(world.store().upsert_target(off.id, target));
    state::PackMetaUpdate disable;
    disable.enabled = false;
    ASSERT_TRUE(world.store().update_pack_meta(off.id, disable));
    rep = SyncEngine::detach_pack_from_profile(user.id, off.id, model::DetachMode::Drop);
    ASSERT_TRUE(rep);
    EXPECT_EQ(report::SyncReport::changed_targets(rep->packs), 1u);
    EXPECT_FALSE(fs::is_symlink(world.instance(user) / "config"));

    // detach_all drops every link and forgets every adoption of the profile.
    const auto keep = world.pack("Keep", {dir_link("config"), dir_link("resourcepacks")});
    auto going = world.profile("going", {keep.id});
    write_file(world.master(keep, "config") / "a.txt", "shared");
    // Real folders stand where the links must go, so the launch has to adopt them first. That
    // adoption is recorded per pack, path and profile, which the checks on is_adopted read.
    fs::create_directories(world.instance(going) / "config");
    fs::create_directories(world.instance(going) / "resourcepacks");
    ASSERT_TRUE(SyncEngine::prepare_for_launch(going, std::nullopt));
    ASSERT_TRUE(*world.store().is_adopted(keep.id, "config", going.id));
    rep = SyncEngine::detach_all(going.id);
    ASSERT_TRUE(rep) << rep.error().message();
    // symlink_status does not follow links, so this holds for a real folder alone. A plain
    // is_directory would also accept a link to the master.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(world.instance(going) / "config")));
    EXPECT_TRUE(fs::is_empty(world.instance(going) / "config")) << "drop keeps no copy";
    EXPECT_FALSE(*world.store().is_adopted(keep.id, "config", going.id));
    EXPECT_FALSE(*world.store().is_adopted(keep.id, "resourcepacks", going.id));
}

}  // namespace
