// The read-only sync pack commands through their IPC arguments: the preview of chosen packs
// and the clashes of a profile's own packs.

#include <gtest/gtest.h>

#include <string>

#include "commands/command_args.hpp"
#include "commands/sync_pack_preview.hpp"
#include "sync/account_pack.hpp"
#include "sync/sync_world.hpp"

namespace {

using namespace sync_test;
namespace cmd = commands::sync_pack_command;

// Unwraps a command's result for the checks below. A failure is recorded with its message and
// yields a null value, so the test carries on and the caller's size check or comparison fails too.
// A success goes through answer_text and is parsed again, so the tests compare the answer as text
// would carry it.
nlohmann::json plain(const Result<nlohmann::json>& r) {
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? nlohmann::json::parse(commands::answer_text(*r)) : nlohmann::json();
}

// Starts from an explicit array because a default json value is null: an empty list must come out
// as [] to count as a present but empty packIds.
nlohmann::json ids(std::initializer_list<base::Uuid> list) {
    auto out = nlohmann::json::array();
    for (const auto& id : list) out.push_back(id.to_string());
    return out;
}

TEST(SyncPackPreviewCommands, Preview) {
    World world;
    const auto mods_only = world.pack("Mods", {mods_target()});
    const auto a = world.pack("A", {dir_link("config"), file_copy("servers.dat")});
    const auto b = world.pack("B", {dir_link("config"), file_copy("config/inner.json"), file_merge("options.txt")});
    auto p = world.profile("p");

    // Choosing no packs is valid input and gives an empty list, unlike leaving packIds out, which
    // fails at the end of this test.
    EXPECT_EQ(plain(cmd::preview_profile_sync({{"profileId", p.id.to_string()}, {"packIds", ids({})}})),
              nlohmann::json::array());

    const auto entries = plain(
        cmd::preview_profile_sync({{"profileId", p.id.to_string()}, {"packIds", ids({mods_only.id, a.id, b.id})}}));
    // Six targets shrink to three entries: the mods target gives none, A's "config" yields to B's,
    // and "config/inner.json" is dropped as it lies inside the linked "config". The assert stops
    // the test before the indexing below could run past the end.
    ASSERT_EQ(entries.size(), 3u) << entries.dump();
    EXPECT_EQ(entries[0]["pack_name"], "A");
    EXPECT_EQ(entries[0]["target_path"], "servers.dat");
    EXPECT_EQ(entries[0]["action"], "copy");
    EXPECT_EQ(entries[1]["target_path"], "config");
    EXPECT_EQ(entries[1]["pack_name"], "B");
    EXPECT_EQ(entries[1]["action"], "link");
    EXPECT_EQ(entries[2]["action"], "merge");
    EXPECT_EQ(entries[2].dump().find("inner.json"), std::string::npos);

    // The account pack, when named, previews against the folder "offline".
    ASSERT_TRUE(sync_packs::account_pack::ensure(world.store()));
    const fs::path offline_config = sync_packs::account_pack::account_dir("offline") / "config";
    fs::create_directories(offline_config);
    fs::create_directories(world.instance(p));
    // The link must exist before the preview runs, since the expected "relink" depends on what
    // already stands at "config" in the instance. Its parent folder has to be created first.
    fs::create_directory_symlink(offline_config, world.instance(p) / "config");
    const auto account = plain(cmd::preview_profile_sync(
        {{"profileId", p.id.to_string()}, {"packIds", ids({sync_packs::account_pack::ACCOUNT_PACK_ID})}}));
    ASSERT_EQ(account.size(), 3u) << account.dump();
    EXPECT_EQ(account[0]["target_path"], "config");
    EXPECT_EQ(account[0]["action"], "relink");

    // A throw-away profile has nothing to preview.
    ps::Profile temp;
    temp.name = "temp";
    temp.path = "tandelclient/temp/abc";
    temp.game_version = "1.20.1";
    ASSERT_TRUE(world.state().profile_manager->create_profile(temp));
    // A real pack is named here, so the empty answer comes from the profile and not from an empty
    // choice.
    EXPECT_EQ(plain(cmd::preview_profile_sync({{"profileId", temp.id.to_string()}, {"packIds", ids({a.id})}})),
              nlohmann::json::array());

    // An unknown profile is an error even when no packs are chosen.
    EXPECT_FALSE(cmd::preview_profile_sync({{"profileId", base::Uuid::new_v4().to_string()}, {"packIds", ids({})}}));
    EXPECT_FALSE(cmd::preview_profile_sync({{"profileId", p.id.to_string()}}));
}

TEST(SyncPackPreviewCommands, Conflicts) {
    World world;
    const auto a = world.pack("A", {dir_link("config")});
    const auto b = world.pack("B", {dir_link("config")});
    // Both packs claim "config"; B comes later in the list and is expected to win.
    auto both = world.profile("both", {a.id, b.id});
    auto none = world.profile("none");
    const auto conflicts = plain(cmd::get_profile_sync_conflicts({{"profileId", both.id.to_string()}}));
    ASSERT_EQ(conflicts.size(), 1u);
    EXPECT_EQ(conflicts[0]["path"], "config");
    EXPECT_EQ(conflicts[0]["winner_pack_name"], "B");
    EXPECT_EQ(conflicts[0]["loser_pack_name"], "A");
    EXPECT_EQ(conflicts[0]["winner_kind"], "dir_link");

    // Dropped only after the profiles and packs are set up. A profile without packs must still
    // answer with an empty list, while one with packs must fail instead of reporting no clashes.
    world.drop_database();
    EXPECT_EQ(plain(cmd::get_profile_sync_conflicts({{"profileId", none.id.to_string()}})), nlohmann::json::array());
    EXPECT_FALSE(cmd::get_profile_sync_conflicts({{"profileId", both.id.to_string()}}))
        << "packs that cannot be loaded are the error";
}

}  // namespace
