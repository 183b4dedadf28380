// The file copy handler: the newest copy wins before a launch, the old copy goes to the trash,
// and a changed copy goes back into the master after the game.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sync/account_pack.hpp"
#include "sync/handlers/handler.hpp"
#include "sync/sync_world.hpp"

namespace {

using namespace sync_test;
using sync_packs::handlers::handler_for;
using state_test::read_file;
using state_test::write_file;

// Runs one pre-launch for each row of a table in a shared world, and checks the files, the
// outcome, the trash and the recorded state against the row.
TEST(FileCopy, TheNewestCopyWins) {
    World world;
    model::SyncPack account;
    account.id = sync_packs::account_pack::ACCOUNT_PACK_ID;
    account.name = "Account";
    struct Case {
        const char* name;
        bool account_pack;
        std::int64_t master, other, mine;  // seconds; 0: no such file
        const char* want;                  // the profile's copy afterwards
        bool copied;
    };
    // Times are compared in the order master, other profiles, own profile, and an equal time
    // replaces the earlier choice. With 3000 for both other and mine, mine wins; with 3000 for
    // both master and other, other wins. The account pack ignores times here: its master at 1000
    // beats the profile's 3000.
    const std::vector<Case> cases = {
        {"another profile's copy is newest", false, 1000, 3000, 2000, "other", true},
        {"the master is newest", false, 3000, 1000, 2000, "master", true},
        {"the profile's copy is newest", false, 1000, 2000, 3000, "mine", false},
        {"a tie goes to the copy collected last (the profile's own)", false, 1000, 3000, 3000, "mine", false},
        {"a tie of master and other goes to the other", false, 3000, 3000, 1000, "other", true},
        {"no profile copy yet", false, 1000, 0, 0, "master", true},
        {"the account master wins over a newer copy", true, 1000, 0, 3000, "master", true},
    };
    for (const auto& c : cases) {
        const auto pack = c.account_pack ? account : world.pack("P", {file_copy("servers.dat")});
        // The account pack built above has no targets of its own, so its target is made by hand.
        const auto target = c.account_pack ? file_copy("servers.dat") : pack.targets[0];
        // The distance from the start of the vector is the row's index, which gives each row its
        // own profiles ("me0", "other0"). It depends on c being a reference into cases, not a
        // copy.
        const auto me = world.profile("me" + std::to_string(&c - cases.data()));
        const auto other = world.profile("other" + std::to_string(&c - cases.data()));
        Call call = world.call(pack, target, me);
        // The profile itself is listed last, which is what lets it win a tie against the other
        // subscriber.
        call.subscribers = {{other.id, world.instance(other)}, {me.id, call.instance_dir}};
        const fs::path master = *call.ctx(world).master_path();
        const fs::path mine = call.instance_dir / "servers.dat";
        const fs::path theirs = world.instance(other) / "servers.dat";
        // The comma keeps both calls under the if. The time is set second, since writing the file
        // would otherwise replace it with the present.
        if (c.master) write_file(master, "master"), set_time(master, c.master);
        if (c.other) write_file(theirs, "other"), set_time(theirs, c.other);
        if (c.mine) write_file(mine, "mine"), set_time(mine, c.mine);
        // Rows share one world and its trash, so the check below compares with this starting count
        // and not with zero.
        const std::size_t trashed = world.trashed("sync");

        auto out = handler_for(target.kind).apply_pre_launch(call.ctx(world));
        ASSERT_TRUE(out) << c.name << ": " << out.error().message();
        EXPECT_EQ(read_file(mine), c.want) << c.name;
        EXPECT_EQ(read_file(master), c.want) << c.name << ": the master takes the winner";
        // The flag speaks of the profile's copy alone. When mine is newest the master is
        // overwritten with it, yet changed stays false and no message is given.
        EXPECT_EQ(out->changed, c.copied) << c.name;
        EXPECT_EQ(out->messages,
                  c.copied ? std::vector<std::string>{"Copied 'servers.dat' from the sync pack"} : std::vector<std::string>{})
            << c.name;
        // Something goes to the trash only if a copy was replaced. In the row without a profile
        // copy the master is copied in, but there is no old file to move.
        EXPECT_EQ(world.trashed("sync"), trashed + (c.copied && c.mine ? 1 : 0)) << c.name;
        const auto state = world.store().get_target_state(
            pack.id, sync_packs::handlers::profile_state_key("servers.dat", me.id));
        // The hash is that of the file as the launch left it, and it is recorded even when nothing
        // was copied. It gives a later write-back something to compare with.
        EXPECT_EQ(state->content_sha1, sync_packs::handlers::file_sha1(mine)) << c.name;
        EXPECT_EQ(state->last_source_profile, me.id) << c.name;
    }
}

TEST(FileCopy, ACopyThatCannotGoToTheTrashIsKept) {
    World world;
    const auto pack = world.pack("P", {file_copy("servers.dat")});
    const auto me = world.profile("me");
    const Call call = world.call(pack, pack.targets[0], me);
    const fs::path master = world.master(pack, "servers.dat");
    write_file(master, "master");
    // The master at 3000 is newer than the profile's 1000, so the handler wants to replace the
    // copy and must first move the old one away.
    set_time(master, 3000);
    write_file(call.instance_dir / "servers.dat", "mine");
    set_time(call.instance_dir / "servers.dat", 1000);
    // Makes each move to the trash fail. The handler then keeps the old copy and reports a warning
    // on a successful result, so a launch is not stopped by it and no data is lost.
    sync_packs::handlers::testing::set_trash_hook(
        [](const fs::path&, std::string_view) -> Result<fs::path> { return Err(AppError::other("no trash")); });
    auto out = handler_for(pack.targets[0].kind).apply_pre_launch(call.ctx(world));
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(read_file(call.instance_dir / "servers.dat"), "mine");
    EXPECT_FALSE(out->changed);
    EXPECT_EQ(out->warnings, (std::vector<std::string>{
                                 "Could not move the previous 'servers.dat' to the trash: Other error: no trash"}));
}

TEST(FileCopy, ALinkToAFileOutsideIsNeverCopied) {
    // A copy that is a link to a file outside its instance: it is no copy (never read), so its
    // bytes reach neither the master nor another profile; the profile's own copy stays.
    World world;
    const auto pack = world.pack("P", {file_copy("servers.dat")});
    const auto me = world.profile("me");
    const auto other = world.profile("other");
    Call call = world.call(pack, pack.targets[0], me);
    call.subscribers = {{other.id, world.instance(other)}, {me.id, call.instance_dir}};
    const fs::path master = world.master(pack, "servers.dat");
    const fs::path mine = call.instance_dir / "servers.dat";
    // Lies beside the instance folders, outside both of them, so reaching it through the link
    // means leaving the instance.
    const fs::path secret = world.instance(other).parent_path() / "secret.txt";
    write_file(secret, "secret");
    write_file(master, "master");
    set_time(master, 1000);
    write_file(mine, "mine");
    set_time(mine, 2000);
    fs::create_directories(world.instance(other));
    fs::create_symlink(secret, world.instance(other) / "servers.dat");
    // The link gets the latest time of the three. If it counted as a copy it would win with 3000;
    // as it is passed over, mine at 2000 beats the master at 1000 and goes into the master.
    set_time(world.instance(other) / "servers.dat", 3000);
    const auto& handler = handler_for(pack.targets[0].kind);
    const std::size_t trashed = world.trashed("sync");

    auto out = handler.apply_pre_launch(call.ctx(world));
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_FALSE(out->changed) << "the link is passed over: the profile's copy is the newest";
    EXPECT_EQ(read_file(mine), "mine");
    EXPECT_EQ(read_file(master), "mine");
    EXPECT_EQ(read_file(secret), "secret");
    EXPECT_EQ(world.trashed("sync"), trashed);
    // Lists the whole instance folder, so a stray file under another name would show up here too.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(call.instance_dir)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"servers.dat"}) << "no temporary copy left behind";

    // The profile's own copy made a link after the game: nothing goes back into the master.
    fs::remove(mine);
    fs::create_symlink(secret, mine);
    set_time(mine, 5000);
    out = handler.write_back_post_exit(call.ctx(world));
    // Another profile's link is passed over quietly, but the profile's own link makes the call
    // fail, in the write-back and before a launch alike.
    ASSERT_FALSE(out);
    EXPECT_NE(out.error().message().find("is a link; a sync pack reads and writes no file through a link"), std::string::npos)
        << out.error().message();
    EXPECT_EQ(read_file(master), "mine");
    // Nor before a launch: the link stays as it is.
    out = handler.apply_pre_launch(call.ctx(world));
    ASSERT_FALSE(out);
    EXPECT_TRUE(fs::is_symlink(mine));
    EXPECT_EQ(read_file(secret), "secret");
}

TEST(FileCopy, WriteBack) {
    World world;
    model::SyncPack account;
    account.id = sync_packs::account_pack::ACCOUNT_PACK_ID;
    // The same steps run for a user's pack and for the account pack, since both must follow the
    // same rules after the game.
    for (const bool is_account : {false, true}) {
        const auto pack = is_account ? account : world.pack("P", {file_copy("servers.dat")});
        const auto target = is_account ? file_copy("servers.dat") : pack.targets[0];
        const auto me = world.profile(is_account ? "acc" : "own");
        Call call = world.call(pack, target, me);
        // Set before the master path is asked for, because the account pack's master belongs to an
        // account.
        call.account_key = "offline";
        const auto& handler = handler_for(target.kind);
        const fs::path master = *call.ctx(world).master_path();
        const fs::path mine = call.instance_dir / "servers.dat";
        write_file(master, "master");
        set_time(master, 1000);
        // The profile has no copy yet, so this brings "master" in and records its hash. The
        // write-back below judges by that record whether the game changed anything.
        ASSERT_TRUE(handler.apply_pre_launch(call.ctx(world)));

        auto out = handler.write_back_post_exit(call.ctx(world));
        ASSERT_TRUE(out);
        EXPECT_FALSE(out->changed || !out->messages.empty() || !out->warnings.empty()) << "no change, nothing";

        // The game changed the file: it goes back (for the account pack too, as its master's real
        // time is older).
        write_file(mine, "played");
        // Mine at 5000 is later than the master at 4000, so the changed copy may replace it.
        set_time(mine, 5000);
        set_time(master, 4000);
        out = handler.write_back_post_exit(call.ctx(world));
        ASSERT_TRUE(out) << out.error().message();
        EXPECT_TRUE(out->changed);
        EXPECT_EQ(out->messages, (std::vector<std::string>{"Wrote 'servers.dat' back into the sync pack"}));
        EXPECT_EQ(read_file(master), "played");

        // Another instance wrote the master later: the warning, nothing written or recorded.
        write_file(mine, "again");
        set_time(mine, 6000);
        write_file(master, "newer elsewhere");
        // Now the profile's copy has changed as well, but at 6000 it is older than the master at
        // 7000. The result is still a success; the warning alone tells that the write was held
        // back.
        set_time(master, 7000);
        out = handler.write_back_post_exit(call.ctx(world));
        ASSERT_TRUE(out);
        EXPECT_FALSE(out->changed);
        EXPECT_EQ(out->warnings, (std::vector<std::string>{
                                     "Another instance changed 'servers.dat' more recently, the write back was skipped"}));
        EXPECT_EQ(read_file(master), "newer elsewhere");
    }
}

}  // namespace
