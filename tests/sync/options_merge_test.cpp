// The option-file merge handler over three profiles' real files with set times, and its
// write-back after the game.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync/account_pack.hpp"
#include "sync/handlers/handler.hpp"
#include "sync/sync_world.hpp"
#include "utils/backup_utils.hpp"

namespace {

using namespace sync_test;
using sync_packs::handlers::handler_for;
using state_test::read_file;
using state_test::write_file;

std::size_t sync_backups() {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(utils::backup_utils::get_backup_root() / "sync", ec);
         !ec && it != fs::recursive_directory_iterator(); ++it)
        if (it->path().extension() == ".backup") ++n;
    return n;
}

// The account pack as a handler sees it (its rules go by its id).
model::SyncPack the_account_pack() {
    model::SyncPack account;
    account.id = sync_packs::account_pack::ACCOUNT_PACK_ID;
    return account;
}

struct Three {
    model::SyncPack pack;
    ps::Profile me, b, c;
    Call call;
    fs::path master, mine, theirs_b, theirs_c;
};

Three three(World& world, const std::string& tag) {
    Three t;
    t.pack = world.pack("P" + tag, {file_merge("options.txt")});
    t.me = world.profile("me" + tag);
    t.b = world.profile("b" + tag);
    t.c = world.profile("c" + tag);
    t.call = world.call(t.pack, t.pack.targets[0], t.me);
    t.call.subscribers = {{t.b.id, world.instance(t.b)}, {t.me.id, t.call.instance_dir}, {t.c.id, world.instance(t.c)}};
    t.master = world.master(t.pack, "options.txt");
    t.mine = t.call.instance_dir / "options.txt";
    t.theirs_b = world.instance(t.b) / "options.txt";
    t.theirs_c = world.instance(t.c) / "options.txt";
    write_file(t.master, "fov:70\nlang:en\n");
    set_time(t.master, 1000);
    write_file(t.theirs_b, "fov:80\nlang:de\nresourcePacks:[b]\n");
    set_time(t.theirs_b, 3000);
    write_file(t.theirs_c, "fov:90\n");
    set_time(t.theirs_c, 2000);
    write_file(t.mine, "fov:60\nresourcePacks:[mine]\ngui:2\n");
    set_time(t.mine, 1500);
    return t;
}

TEST(OptionsMerge, NewerCopiesAreAppliedOlderFirst) {
    World world;
    Three t = three(world, "1");
    const auto& handler = handler_for(t.pack.targets[0].kind);
    auto out = handler.apply_pre_launch(t.call.ctx(world));
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(read_file(t.mine), "fov:80\nresourcePacks:[mine]\ngui:2\nlang:de\n")
        << "b (newest) wins over c; the local resource pack list stays";
    EXPECT_EQ(read_file(t.master), "fov:80\nlang:de\ngui:2\n") << "the master takes the values, not the local keys";
    EXPECT_EQ(out->messages, (std::vector<std::string>{"Merged 'options.txt' from the sync pack"}));
    EXPECT_TRUE(out->changed);
    EXPECT_EQ(sync_backups(), 1u) << "the first overwrite is backed up";

    // Nothing newer: nothing written, nothing reported.
    out = handler.apply_pre_launch(t.call.ctx(world));
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->changed);
    EXPECT_TRUE(out->messages.empty());

    // A later overwrite is not backed up again.
    write_file(t.theirs_c, "fov:95\n");
    set_time(t.theirs_c, 4'000'000'000);
    out = handler.apply_pre_launch(t.call.ctx(world));
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->changed);
    EXPECT_EQ(read_file(t.mine), "fov:95\nresourcePacks:[mine]\ngui:2\nlang:de\n");
    EXPECT_EQ(sync_backups(), 1u);
}

TEST(OptionsMerge, TheNewestCopyKeepsItsValues) {
    World world;
    Three t = three(world, "2");
    set_time(t.mine, 9000);
    auto out = handler_for(t.pack.targets[0].kind).apply_pre_launch(t.call.ctx(world));
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->changed);
    EXPECT_EQ(read_file(t.mine), "fov:60\nresourcePacks:[mine]\ngui:2\n");
    EXPECT_EQ(read_file(t.master), "fov:60\nlang:en\ngui:2\n");
}

TEST(OptionsMerge, LocalKeysMergeWhenTheResourcePacksFolderIsLinked) {
    World world;
    Three t = three(world, "3");
    t.call.linked = {"resourcepacks"};
    ASSERT_TRUE(handler_for(t.pack.targets[0].kind).apply_pre_launch(t.call.ctx(world)));
    EXPECT_EQ(read_file(t.mine), "fov:80\nresourcePacks:[b]\ngui:2\nlang:de\n");
    EXPECT_EQ(read_file(t.master), "fov:80\nlang:de\nresourcePacks:[b]\ngui:2\n");
}

TEST(OptionsMerge, TheAccountMasterBeatsANewerCopy) {
    World world;
    const model::SyncPack account = the_account_pack();
    const auto target = file_merge("options.txt");
    const auto me = world.profile("me");
    const Call call = world.call(account, target, me);
    const fs::path master = *call.ctx(world).master_path();
    write_file(master, "fov:10\n");
    set_time(master, 1000);
    write_file(call.instance_dir / "options.txt", "fov:60\n");
    set_time(call.instance_dir / "options.txt", 5000);
    ASSERT_TRUE(handler_for(target.kind).apply_pre_launch(call.ctx(world)));
    EXPECT_EQ(read_file(call.instance_dir / "options.txt"), "fov:10\n");
}

TEST(OptionsMerge, WriteBack) {
    World world;
    Three t = three(world, "4");
    const auto& handler = handler_for(t.pack.targets[0].kind);
    const std::string key = sync_packs::handlers::profile_state_key("options.txt", t.me.id);
    ASSERT_TRUE(handler.apply_pre_launch(t.call.ctx(world)));
    set_time(t.master, 1000);

    auto out = handler.write_back_post_exit(t.call.ctx(world));
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->changed || !out->messages.empty()) << "no change, nothing";

    // Local keys only: nothing written, the new SHA-1 recorded.
    const std::string master_before = read_file(t.master);
    write_file(t.mine, "fov:80\nresourcePacks:[other]\ngui:2\nlang:de\n");
    out = handler.write_back_post_exit(t.call.ctx(world));
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->changed);
    EXPECT_TRUE(out->messages.empty());
    EXPECT_EQ(read_file(t.master), master_before);
    EXPECT_EQ(world.store().get_target_state(t.pack.id, key)->content_sha1, sync_packs::handlers::file_sha1(t.mine));

    // A shared key changed: written back.
    write_file(t.mine, "fov:100\nresourcePacks:[other]\ngui:2\nlang:de\n");
    out = handler.write_back_post_exit(t.call.ctx(world));
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->changed);
    EXPECT_EQ(out->messages, (std::vector<std::string>{"Wrote 'options.txt' back into the sync pack"}));
    EXPECT_EQ(read_file(t.master), "fov:100\nlang:de\ngui:2\n");

    // The master is newer: the warning, nothing written, nothing recorded.
    write_file(t.mine, "fov:110\n");
    set_time(t.mine, 2000);
    set_time(t.master, 3000);
    const auto recorded = world.store().get_target_state(t.pack.id, key)->content_sha1;
    out = handler.write_back_post_exit(t.call.ctx(world));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->warnings, (std::vector<std::string>{
                                 "Another instance changed 'options.txt' more recently, the write back was skipped"}));
    EXPECT_EQ(read_file(t.master), "fov:100\nlang:de\ngui:2\n");
    EXPECT_EQ(world.store().get_target_state(t.pack.id, key)->content_sha1, recorded);
}

}  // namespace

// A profile's copy whose hash differs from the one the pack last recorded holds a change no
// write-back saw (the game ended while no launcher ran). The account pack's pre-launch step,
// which puts the pack's copy over the profile's, never drops it unseen: it goes into the pack
// first, or, where the pack's copy is newer still, stays as a backup that a warning names.
TEST(OptionsMerge, ACopyChangedSinceThePackRecordedItIsNeverRevertedUnseen) {
    struct Case {
        const char* name;
        model::SyncTarget target;
        bool pack_newer;
        std::string after;  // the profile's copy after the pre-launch step
    };
    const std::string player = "fov:0.75\nkey_key.jump:key.keyboard.j\n";
    const std::string other = "fov:0.1\nkey_key.jump:key.keyboard.space\n";
    const std::vector<Case> cases = {
        {"merged, written back first", file_merge("options.txt"), false, player},
        {"merged, the pack's copy newer", file_merge("options.txt"), true, other},
        {"copied, written back first", file_copy("options.txt"), false, player},
        {"copied, the pack's copy newer", file_copy("options.txt"), true, other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        const model::SyncPack account = the_account_pack();
        const auto me = world.profile("me");
        const Call call = world.call(account, c.target, me);
        const auto& handler = handler_for(c.target.kind);
        const fs::path master = *call.ctx(world).master_path();
        const fs::path mine = call.instance_dir / "options.txt";
        write_file(master, "fov:0.5\nkey_key.jump:key.keyboard.space\n");
        set_time(master, 1000);
        // The last launch recorded the profile's copy.
        ASSERT_TRUE(handler.apply_pre_launch(call.ctx(world)));
        ASSERT_EQ(read_file(mine), "fov:0.5\nkey_key.jump:key.keyboard.space\n");
        // The session changes it; no write-back runs.
        write_file(mine, player);
        set_time(mine, 5000);
        if (c.pack_newer) {
            write_file(master, other);
            set_time(master, 9000);
        }
        const std::size_t backups = sync_backups();

        auto out = handler.apply_pre_launch(call.ctx(world));
        ASSERT_TRUE(out) << out.error().message();
        EXPECT_EQ(read_file(mine), c.after);
        if (!c.pack_newer) {
            EXPECT_EQ(read_file(master), player) << "the pack holds the session's values";
            EXPECT_TRUE(out->warnings.empty());
            continue;
        }
        ASSERT_EQ(sync_backups(), backups + 1) << "the player's copy is kept";
        ASSERT_EQ(out->warnings.size(), 1u);
        EXPECT_NE(out->warnings[0].find("kept as a backup at"), std::string::npos) << out->warnings[0];
        EXPECT_EQ(out->notices, out->warnings) << "the window says it too";
        const auto kept = utils::backup_utils::list_backups(mine, "sync");
        ASSERT_TRUE(kept && !kept->empty());
        EXPECT_EQ(read_file(kept->front().first), player);

        // The next session, seconds later, changes it unseen again, and the pack's copy is newer
        // again: that copy is kept too, however recent the last backup.
        const std::string again = "fov:0.9\nkey_key.jump:key.keyboard.k\n";
        write_file(mine, again);
        set_time(mine, 12000);
        write_file(master, "fov:0.2\nkey_key.jump:key.keyboard.space\n");
        set_time(master, 15000);
        out = handler.apply_pre_launch(call.ctx(world));
        ASSERT_TRUE(out) << out.error().message();
        ASSERT_EQ(sync_backups(), backups + 2) << "the second session's copy is lost";
        const auto kept_again = utils::backup_utils::list_backups(mine, "sync");
        ASSERT_TRUE(kept_again && !kept_again->empty());
        EXPECT_EQ(read_file(kept_again->front().first), again);
    }
}

// Two profiles of one account played while no launcher ran; the game of `first` wrote its
// copy at 5000, the game of `second` at 6000. The next start writes them back in that order:
// each write-back leaves the master with the time its game wrote, not the time of the copy, so
// the later game's copy is still newer than the master and lands in it, as it would had a
// launcher seen both exits.
TEST(SyncWriteBack, TheMasterKeepsTheTimeTheGameWroteTable) {
    struct Case {
        const char* name;
        model::SyncTarget target;
        std::string before, first, second;  // the master before; the two games' copies
        std::string master;                 // the master after both write-backs
    };
    const std::vector<Case> cases = {
        {"option merge", file_merge("options.txt"), "fov:0.5\nkey_key.jump:key.keyboard.space\n",
         "fov:0.25\nkey_key.jump:key.keyboard.space\n", "fov:0.75\nkey_key.jump:key.keyboard.j\n",
         "fov:0.75\nkey_key.jump:key.keyboard.j\n"},
        {"file copy", file_copy("servers.dat"), "the servers before\n", "the first game's servers\n",
         "the second game's servers\n", "the second game's servers\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        const model::SyncPack account = the_account_pack();
        const auto first = world.profile("first");
        const auto second = world.profile("second");
        const auto& handler = handler_for(c.target.kind);
        const Call first_call = world.call(account, c.target, first);
        const Call second_call = world.call(account, c.target, second);
        const fs::path master = *first_call.ctx(world).master_path();
        write_file(master, c.before);
        set_time(master, 1000);
        // The last launches recorded both copies.
        ASSERT_TRUE(handler.apply_pre_launch(first_call.ctx(world)));
        ASSERT_TRUE(handler.apply_pre_launch(second_call.ctx(world)));
        const fs::path first_copy = first_call.instance_dir / c.target.path;
        const fs::path second_copy = second_call.instance_dir / c.target.path;
        write_file(first_copy, c.first);
        set_time(first_copy, 5000);
        write_file(second_copy, c.second);
        set_time(second_copy, 6000);

        auto out = handler.write_back_post_exit(first_call.ctx(world));
        ASSERT_TRUE(out) << out.error().message();
        EXPECT_TRUE(out->changed);
        EXPECT_EQ(sync_packs::handlers::modified_millis(master), 5000 * 1000);
        out = handler.write_back_post_exit(second_call.ctx(world));
        ASSERT_TRUE(out) << out.error().message();
        EXPECT_TRUE(out->warnings.empty()) << out->warnings.front();
        EXPECT_TRUE(out->changed);
        EXPECT_EQ(read_file(master), c.master);
        EXPECT_EQ(sync_packs::handlers::modified_millis(master), 6000 * 1000);
    }
}
