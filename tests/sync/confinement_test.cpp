// The sync packs keep to their own places, tried as a hostile or unlucky player would: each case
// on real folders in a temporary root, with a folder "outside" the launcher compared whole
// before and after. A master and its instance never hold each other; a link in a parent of a
// target is passed only when the launcher made it for a pack the profile runs now; account
// keys from the state file stay folder names in "accounts"; an option file that cannot be
// read whole is never replaced; a link at another profile's option file is not read; a seed
// passes the guard of external masters. And a file target reads each file once per run.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "state/profiles/linked_folders.hpp"
#include "sync/account_pack.hpp"
#include "sync/engine.hpp"
#include "sync/ingest.hpp"
#include "sync/link_policy.hpp"
#include "sync/sync_world.hpp"
#include "utils/hash_utils.hpp"

namespace {

using namespace sync_test;
using sync_packs::engine::SyncEngine;
using sync_packs::engine::SyncMode;
using sync_packs::handlers::handler_for;
using state_test::read_file;
using state_test::write_file;
namespace account_pack = sync_packs::account_pack;
namespace report = sync_packs::report;

// Everything below a folder as it is on disk, links not followed: each entry's kind and
// content (a file's bytes, a link's text).
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // A root that is missing or can't be opened gives an empty map instead of an exception,
    // because every step reports through `ec`. The iterator doesn't descend into linked folders by
    // default, so nothing behind a link gets in.
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), root).string();
        const auto status = it->symlink_status();
        // The link test comes first and works on the entry's own status, so a link to a file or
        // folder is recorded by its text. A link that now leads elsewhere shows as a difference
        // even if the content behind both places is equal.
        if (fs::is_symlink(status)) out[rel] = "link " + fs::read_symlink(it->path()).string();
        else if (fs::is_directory(status)) out[rel] = "folder";
        else out[rel] = "file " + read_file(it->path());
    }
    return out;
}

// The folder outside the launcher a case must leave alone: a key, an option file and a folder.
struct Outside {
    explicit Outside(World& world) : path(world.root() / "outside") {
        write_file(path / "authorized_keys", "ssh-ed25519 AAAA player@home\n");
        write_file(path / "opts.txt", "token:SECRET\n");
        write_file(path / "config" / "private.cfg", "mine");
        // Taken last, once the three files exist. A file written here after this line would make
        // every later comparison fail.
        before = snapshot(path);
    }
    // EXPECT rather than ASSERT, so a difference is reported and the case goes on. The label tells
    // which step or key was the last one before the difference showed.
    void unchanged(const std::string& label) const { EXPECT_EQ(snapshot(path), before) << label; }
    fs::path path;
    std::map<std::string, std::string> before;
};

// The errors of a run's targets, by target path.
std::map<std::string, std::string> errors_of(const report::SyncReport& rep) {
    // Targets without an error are left out, so an empty map means that no target failed. The key
    // is the target path alone: if two packs have the same path, the error of the later pack in
    // the report stays.
    std::map<std::string, std::string> out;
    for (const auto& pack : rep.packs)
        for (const auto& t : pack.targets)
            if (t.error) out[t.target_path] = *t.error;
    return out;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void masters_and_instances(World& world, const Outside& outside) {
    // The pack starts without targets. Each case below adds one and removes it again, so both
    // cases begin from the same state.
    const auto pack = world.pack("P", {});
    auto me = world.profile("me", {pack.id});
    const fs::path instance = world.instance(me);
    write_file(instance / "saves" / "World" / "level.dat", "level");
    write_file(instance / "config" / "sub" / "a.cfg", "a");
    write_file(instance / "config" / "b.cfg", "b");
    // Taken before the first attempt and compared after each case, so a file moved, nested or
    // replaced by a link in any step shows up.
    const auto inside = snapshot(instance);

    struct Case {
        const char* what;
        std::string path;
        fs::path master;
    };
    // The two ways round of the nesting. In the first the master is the whole instance, so the
    // target "me" in that instance would lie inside its own master. In the second the master
    // "config/sub" lies inside the target "config", and replacing "config" with a link would take
    // the master away with it.
    const std::vector<Case> cases = {
        {"the instance dropped onto its own pack", "me", instance},
        {"a master inside the target", "config", instance / "config" / "sub"},
    };
    for (const auto& c : cases) {
        // Refused when stored: by a drop or as an external master.
        if (c.master == instance) {
            // Only the first case is a folder that a player drops on the pack; the second needs a
            // target path that differs from the master's, so it is tried only as an external
            // master.
            auto dropped = sync_packs::ingest::add_dropped_path(pack.id, c.master);
            ASSERT_FALSE(dropped) << c.what;
            EXPECT_TRUE(contains(dropped.error().message(), "lie inside each other")) << dropped.error().message();
            EXPECT_TRUE(contains(dropped.error().message(), c.master.string())) << dropped.error().message();
        }
        model::SyncTarget target = dir_link(c.path);
        target.external_path = c.master.string();
        auto stored = sync_packs::ingest::store_target(pack.id, target);
        ASSERT_FALSE(stored) << c.what;
        EXPECT_TRUE(contains(stored.error().message(), "lie inside each other")) << stored.error().message();
        // A refusal must come before anything is stored, otherwise the next run would find the
        // target in the pack.
        EXPECT_TRUE(world.store().require_pack(pack.id)->targets.empty()) << c.what;

        // Stored before the check existed: refused again before each run, nothing moved.
        auto upserted = world.store().upsert_target(pack.id, target);
        // Writing to the store directly goes round the check in ingest, which is what puts the
        // refused target in front of the engine.
        ASSERT_TRUE(upserted) << upserted.error().message();
        auto run = SyncEngine::run(me, {pack.id}, SyncMode::pre_launch());
        ASSERT_TRUE(run) << run.error().message();
        // A target that is refused doesn't fail the run: the run returns a report, and the refusal
        // is the error of that one target.
        const auto errors = errors_of(run->report);
        ASSERT_EQ(errors.count(c.path), 1u) << c.what;
        EXPECT_TRUE(contains(errors.at(c.path), "lie inside each other; nothing was moved")) << errors.at(c.path);
        // Releasing with a kept copy is tried too, since it also works on the target's place in
        // the instance. The snapshot after it covers both the run and the release.
        auto released = SyncEngine::detach_pack_from_profile(me.id, pack.id, model::DetachMode::KeepCopy);
        ASSERT_TRUE(released) << released.error().message();
        EXPECT_EQ(snapshot(instance), inside) << c.what << ": nothing nested, nothing moved";
        // Without this the next case would find a target left in the pack, and its check that the
        // pack is still empty would fail.
        ASSERT_TRUE(world.store().remove_target(pack.id, upserted->id));
    }
    outside.unchanged("masters and instances");
}

void links_in_parents(World& world, const Outside& outside) {
    // One target for each of three kinds, folder link, file copy and file merge, all below the
    // same parent "shared", so that a single link there stands in the way of all of them.
    const auto pack = world.pack("P", {dir_link("shared/config"), file_copy("shared/authorized_keys"),
                                      file_merge("shared/opts.txt")});
    write_file(world.master(pack, "shared/config") / "pack.cfg", "pack");
    write_file(world.master(pack, "shared/authorized_keys"), "ssh-rsa INTRUDER\n");
    write_file(world.master(pack, "shared/opts.txt"), "fov:70\n");
    // The time lies far ahead of the file just written outside, so the master is the newer of the
    // two. If the link were passed, the newer key file would be the one to spread, and the
    // comparison at the end would show it.
    set_time(world.master(pack, "shared/authorized_keys"), 4'000'000'000);
    auto me = world.profile("me", {pack.id});
    // The instance folder must exist first, since making a link doesn't create its parent folders.
    fs::create_directories(world.instance(me));
    fs::create_directory_symlink(outside.path, world.instance(me) / "shared");  // planted

    // The errors are checked for the launch run only. The run after exit and the release just have
    // to succeed as runs and leave the outside folder as it was.
    for (const auto mode : {SyncMode::pre_launch(), SyncMode::post_exit(), SyncMode::detach(model::DetachMode::KeepCopy)}) {
        auto run = SyncEngine::run(me, {pack.id}, mode);
        ASSERT_TRUE(run) << run.error().message();
        if (mode == SyncMode::pre_launch()) {
            const auto errors = errors_of(run->report);
            // One error for each target. A smaller number would mean that one of the kinds went
            // through the link.
            ASSERT_EQ(errors.size(), 3u);
            for (const auto& [path, error] : errors) {
                EXPECT_TRUE(contains(error, "lies behind the link '" + (world.instance(me) / "shared").string() + "'"))
                    << path << ": " << error;
                EXPECT_TRUE(contains(error, "did not make for a sync pack of this profile")) << error;
            }
        }
    }
    outside.unchanged("a planted link");

    // A pack switched off leaves its link to an outside master; another pack's file target
    // below that path does not go through it.
    const auto first = world.pack("Outside", {dir_link("shared")});
    // Starts from the pack's stored target, so only the place of its master changes. The link at
    // "shared" then leads to the outside folder.
    model::SyncTarget external = first.targets[0];
    external.external_path = outside.path.string();
    ASSERT_TRUE(world.store().upsert_target(first.id, external));
    auto other = world.profile("other", {first.id});
    ASSERT_TRUE(SyncEngine::run(other, {first.id}, SyncMode::pre_launch()));
    ASSERT_TRUE(fs::is_symlink(world.instance(other) / "shared"));
    // The link is on record as the launcher's own. The refusal further down therefore can't come
    // from an unknown link; what differs is that its pack no longer runs.
    ASSERT_TRUE(world.state().linked_folders->target_of(world.instance(other) / "shared"));
    state::PackMetaUpdate off;
    off.enabled = false;
    // Done after the link was made, and with no run of the first pack in between, so the link is
    // still in place when the second pack meets it.
    ASSERT_TRUE(world.store().update_pack_meta(first.id, off));
    const auto second = world.pack("Keys", {file_copy("shared/authorized_keys")});
    write_file(world.master(second, "shared/authorized_keys"), "ssh-rsa INTRUDER\n");
    set_time(world.master(second, "shared/authorized_keys"), 4'000'000'000);
    // The profile goes on listing the pack that is switched off. Being listed is not enough for
    // its link to be passed.
    world.subscribe(other, {first.id, second.id});
    auto run = SyncEngine::run(other, {first.id, second.id}, SyncMode::pre_launch());
    ASSERT_TRUE(run) << run.error().message();
    const auto errors = errors_of(run->report);
    ASSERT_EQ(errors.count("shared/authorized_keys"), 1u);
    EXPECT_TRUE(contains(errors.at("shared/authorized_keys"), "lies behind the link")) << errors.at("shared/authorized_keys");
    outside.unchanged("the stale link of a pack switched off");
}

TEST(SyncConfinement, TheLauncherOwnLinkOfAPackThisProfileRunsIsPassed) {
    World world;
    auto me = world.profile("me");
    const auto account = *base::Uuid::parse("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
    // This launch makes the link at "config" for the account pack. It has to come before the pack
    // below is used, as that pack's file lies behind this link.
    ASSERT_TRUE(SyncEngine::prepare_for_launch(me, account));
    const fs::path config = world.instance(me) / "config";
    ASSERT_TRUE(fs::is_symlink(config));
    const auto pack = world.pack("Mod settings", {file_copy("config/mod.cfg")});
    write_file(world.master(pack, "config/mod.cfg"), "from the pack");
    world.subscribe(me, {pack.id});

    const auto packs = world.store().get_packs(sync_packs::engine::with_account_pack(me.sync_pack_ids));
    ASSERT_TRUE(packs);
    const auto own = sync_packs::link_policy::OwnLinks::of(world.instance(me), *packs, account.to_simple_string(),
                                                            world.state().linked_folders.get());
    EXPECT_EQ(own.size(), 1u) << "the account pack's config link";
    const Call call = world.call(pack, pack.targets[0], me);
    const auto& handler = handler_for(pack.targets[0].kind);
    // The same call without the list of own links, tried first. It shows that the success below
    // comes from the list and not from the path being free anyway.
    EXPECT_FALSE(handler.apply_pre_launch(call.ctx(world))) << "without the policy no link passes";
    auto ctx = call.ctx(world);
    // The context keeps only a pointer, so `own` must live until the handler has returned.
    ctx.own_links = &own;
    auto out = handler.apply_pre_launch(ctx);
    ASSERT_TRUE(out) << out.error().message();
    // Read from the account's folder and not through the instance: the file was written to
    // "config/mod.cfg" in the instance, and the link carried it here.
    EXPECT_EQ(read_file(account_pack::account_dir(account.to_simple_string()) / "config" / "mod.cfg"), "from the pack");
}

void hostile_account_keys(World& world, const Outside& outside) {
    auto me = world.profile("me");
    ASSERT_TRUE(SyncEngine::prepare_for_launch(me, std::nullopt));
    // A relative path that climbs out, an absolute path, and a key that differs only in case from
    // the "offline" folder used elsewhere in these tests.
    const std::vector<std::string> keys = {"../../../../outside", outside.path.string(), "OFFLINE"};
    for (const auto& key : keys) {
        // Written again for each key, so that every round has player files that a write-back could
        // carry to a wrong place, whatever the round before did with them.
        write_file(world.instance(me) / "options.txt", "fov:100\n");
        write_file(world.instance(me) / "servers.dat", "my servers");
        write_file(account_pack::state_path(),
                   R"({"created": true, "launches": {")" + me.id.to_string() + R"(": ")" + key + R"("}})");
        state_test::ScopedCapture log;
        EXPECT_EQ(account_pack::launch_account(me.id), std::nullopt) << key;
        EXPECT_TRUE(log->has("is not an account key")) << key;
        // A refused key must not make the write-back fail. It succeeds as a call, and the
        // comparison after the next run shows that nothing reached the outside folder.
        auto back = SyncEngine::write_back_after_exit(me.id);
        ASSERT_TRUE(back) << back.error().message();
        auto again = SyncEngine::run(me, sync_packs::engine::with_account_pack({}), SyncMode::pre_launch());
        ASSERT_TRUE(again) << again.error().message();
        outside.unchanged(key);
    }
}

void option_file_not_read_whole(World& world, const Outside&) {
    auto me = world.profile("me");
    ASSERT_TRUE(SyncEngine::prepare_for_launch(me, std::nullopt));
    write_file(account_pack::account_dir("offline") / "options.txt", "fov:70\n");
    std::string big;
    // Each line has its own key, so no line repeats an earlier one. The first is "key0:", 40
    // letters and a line break, 46 bytes in all; lines are added until the text has at least
    // 17,000,000 bytes.
    for (int i = 0; big.size() < 17 * 1000 * 1000; ++i) big += "key" + std::to_string(i) + ":" + std::string(40, 'v') + "\n";
    const fs::path mine = world.instance(me) / "options.txt";
    write_file(mine, big);
    // A digest stands for the content, so a failed comparison prints two short strings and not two
    // texts of 17 MB.
    const std::string digest = utils::hash_utils::calculate_sha1_from_bytes(big);

    auto run = SyncEngine::prepare_for_launch(me, std::nullopt);
    ASSERT_TRUE(run) << run.error().message();
    const auto errors = errors_of(run->report);
    ASSERT_EQ(errors.count("options.txt"), 1u);
    EXPECT_TRUE(contains(errors.at("options.txt"), mine.string() + " cannot be read whole, so it was left as it is"))
        << errors.at("options.txt");
    EXPECT_EQ(utils::hash_utils::calculate_sha1_from_bytes(read_file(mine)), digest) << "its bytes still exist";
    // The account's copy stays as it was too: no part of the big file was merged into it.
    EXPECT_EQ(read_file(account_pack::account_dir("offline") / "options.txt"), "fov:70\n");

    // Unreadable is the same.
    write_file(mine, "fov:90\n");
    ::chmod(mine.c_str(), 0);
    // A user such as root can read the file even with no permission bits set. The run is then
    // skipped, since it would find a readable file and report no error.
    if (::access(mine.c_str(), R_OK) != 0) {
        run = SyncEngine::prepare_for_launch(me, std::nullopt);
        ASSERT_TRUE(run);
        EXPECT_EQ(errors_of(run->report).count("options.txt"), 1u);
    }
    ::chmod(mine.c_str(), 0644);
    // Read after the permissions are back, as the test itself couldn't open the file before that.
    EXPECT_EQ(read_file(mine), "fov:90\n");
}

void option_file_that_is_a_link(World& world, const Outside& outside) {
    const auto pack = world.pack("Options", {file_merge("options.txt")});
    auto me = world.profile("me", {pack.id});
    auto other = world.profile("other", {pack.id});
    write_file(world.instance(me) / "options.txt", "fov:70\n");
    set_time(world.instance(me) / "options.txt", 1000);
    fs::create_directories(world.instance(other));
    fs::create_symlink(outside.path / "opts.txt", world.instance(other) / "options.txt");
    // Later than the 1000 given to this profile's own file, so going by time the other profile's
    // entry would be preferred. It must be passed over because it is a link, not because it is
    // old.
    set_time(world.instance(other) / "options.txt", 2000);

    auto run = SyncEngine::run(me, {pack.id}, SyncMode::pre_launch());
    ASSERT_TRUE(run) << run.error().message();
    // The other profile's link is no error for this one: its run goes on without that copy.
    EXPECT_TRUE(errors_of(run->report).empty());
    EXPECT_FALSE(contains(read_file(world.master(pack, "options.txt")), "SECRET"));
    EXPECT_FALSE(contains(read_file(world.instance(me) / "options.txt"), "SECRET"));
    // Its own copy a link: the target fails, nothing is read through it or written over it.
    auto theirs = SyncEngine::run(other, {pack.id}, SyncMode::pre_launch());
    ASSERT_TRUE(theirs);
    EXPECT_EQ(errors_of(theirs->report).count("options.txt"), 1u);
    EXPECT_FALSE(contains(read_file(world.master(pack, "options.txt")), "SECRET"));
    outside.unchanged("an option file that is a link");
}

void seeds_from_outside(World& world, const Outside& outside) {
    const auto pack = world.pack("P", {});
    // Gives the folder real content, so its refusal can't be explained by a folder that is missing
    // or empty.
    write_file(world.game() / "auth" / "handback.game.json", "{\"token\":\"t\"}");
    struct Case {
        fs::path seed;
        std::string reason;
    };
    // Both forms of the protected-folder refusal are here: "/run" is such a folder itself, while
    // "/etc/ssh" is refused for the folder above it, which the message names.
    const std::vector<Case> cases = {
        {world.game() / "auth", "it is a protected folder"},
        {"/etc/ssh", "it is inside the protected folder '/etc'"},
        {"/run", "it is a protected folder"},
        {"relative/seed", "it is not an absolute path"},
    };
    for (const auto& c : cases) {
        auto seeded = sync_packs::ingest::seed_master_from(pack.id, "keys", model::SyncTargetKind{model::SyncTargetKind::DirLink{}},
                                                          c.seed.string());
        ASSERT_FALSE(seeded) << c.seed;
        EXPECT_TRUE(contains(seeded.error().message(), "cannot be used as the seed of a sync pack target: " + c.reason))
            << seeded.error().message();
        // The refusal comes before any copying, so not even an empty master folder may be left.
        EXPECT_FALSE(fs::exists(world.master(pack, "keys"))) << c.seed;
    }
    // A player's own folder is fine.
    ASSERT_TRUE(sync_packs::ingest::seed_master_from(pack.id, "keys", model::SyncTargetKind{model::SyncTargetKind::DirLink{}},
                                                     (outside.path / "config").string()));
    // The same target path that was refused four times now takes a seed. The comparison after it
    // shows that the seed was copied and not moved.
    EXPECT_EQ(read_file(world.master(pack, "keys") / "private.cfg"), "mine");
    outside.unchanged("seeds");
}

// Each case in a world of its own, the folder outside compared whole after it.
TEST(SyncConfinement, HostileAndUnluckyCasesLeaveTheOutsideAlone) {
    struct Case {
        const char* what;
        std::function<void(World&, const Outside&)> run;
    };
    const std::vector<Case> cases = {
        {"the instance dropped onto its own pack; a master inside the target", masters_and_instances},
        {"a link in a parent segment, for each handler kind; the stale link of a pack switched off", links_in_parents},
        {"hostile account keys, absolute and relative", hostile_account_keys},
        {"a 17 MB option file", option_file_not_read_whole},
        {"an option file that is a link", option_file_that_is_a_link},
        {"seed_from outside the allowed folders", seeds_from_outside},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the outside folder, which is made below this world's root, and so
        // destroyed after it.
        World world;
        const Outside outside(world);
        c.run(world, outside);
        // Checked here as well because a failed ASSERT in a case returns from that function at
        // once and skips its own comparison.
        outside.unchanged(c.what);
    }
}

// A 2 GiB file target whose copies agree: a run reads each file once, the profile's copy and the
// master side by side (sparse files: nothing is written).
TEST(SyncConfinement, AFileTargetReadsEachFileOncePerRun) {
    World world;
    const auto pack = world.pack("Big", {file_copy("big.dat")});
    auto me = world.profile("me", {pack.id});
    const fs::path mine = world.instance(me) / "big.dat";
    const fs::path master = world.master(pack, "big.dat");
    for (const fs::path& p : {mine, master}) {
        fs::create_directories(p.parent_path());
        const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // Extends the empty file to 2,147,483,648 bytes that read as zeros. The LL matters: the
        // same shift on a 32-bit int would overflow.
        ASSERT_EQ(::ftruncate(fd, 2LL << 30), 0);
        ::close(fd);
    }
    // The times differ while the contents agree. The run has to find by content that there is
    // nothing to copy, and the report must count no changed target.
    set_time(master, 1000);
    set_time(mine, 2000);
    std::mutex mu;
    std::map<fs::path, int> reads;
    sync_packs::handlers::testing::set_hash_observer([&](const fs::path& p) {
        // The two files may be hashed on different threads, so the counter is guarded.
        std::lock_guard lock(mu);
        ++reads[p];
    });
    auto run = SyncEngine::run(me, {pack.id}, SyncMode::pre_launch());
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_TRUE(errors_of(run->report).empty());
    EXPECT_EQ(report::SyncReport::changed_targets(run->report.packs), 0u);
    // Compares the whole map, so a second read of either file fails, and so does a read of any
    // third path. The expected keys are canonical paths, the form in which the observer gets them.
    EXPECT_EQ(reads, (std::map<fs::path, int>{{fs::canonical(mine), 1}, {fs::canonical(master), 1}}))
        << "the newest copy, the profile's copy and its state are one file";
    // The observer holds references to `mu` and `reads`, so it is taken out before they go out of
    // scope.
    sync_packs::handlers::testing::set_hash_observer({});
    // The digest must also have been stored as this profile's state for the target, although
    // nothing was copied.
    EXPECT_EQ(world.store().get_target_state(pack.id, sync_packs::handlers::profile_state_key("big.dat", me.id))->content_sha1,
              "91d50642dd930e9542c39d36f0516d45f4e1af0d") << "the SHA-1 of 2 GiB of zeros";
}

}  // namespace
