// The folder link handler on real folders and links: adoption by strategy and time, the
// adoption record, repointing, moves across file systems, release and preview.

#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <string>
#include <vector>

#include "support/deep_tree.hpp"
#include "sync/handlers/handler.hpp"
#include "sync/sync_world.hpp"
#include "utils/file_utils.hpp"

namespace {

using namespace sync_test;
using sync_packs::handlers::handler_for;
using state_test::read_file;
using state_test::write_file;
using A = model::AdoptStrategy;

// The backup folders made beside the instance folder for "config".
std::vector<fs::path> backups(const fs::path& instance_dir) {
    // The pattern must match the whole name: eight digits, T, six digits and Z after
    // "config.local-". So the folder or link "config" itself is never counted. The order is
    // whatever the directory gives, which is why callers ask for exactly one entry before they use
    // the first.
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(instance_dir))
        if (std::regex_match(e.path().filename().string(), std::regex(R"(config\.local-\d{8}T\d{6}Z)")))
            out.push_back(e.path());
    return out;
}

// Each of the sixteen pairs of strategy and time gets its own pack and profile and the same
// collision: a.txt on both sides, only.txt in the instance alone. The table says whose a.txt ends
// in the master; the other copy must land in the backup folder, so neither text is lost.
TEST(DirLink, AdoptionByStrategyAndTime) {
    World world;
    struct Case {
        A strategy;
        const char* times;  // instance newer, master newer, equal, unreadable
        bool instance_wins;
    };
    // Only PreferNewer looks at the times, and it needs the instance to be strictly newer: with
    // equal or unreadable times the master's copy stays.
    const std::vector<Case> cases = {
        {A::BackupLocal, "instance newer", false},   {A::BackupLocal, "master newer", false},
        {A::BackupLocal, "equal", false},            {A::BackupLocal, "unreadable", false},
        {A::PreferMaster, "instance newer", false},  {A::PreferMaster, "master newer", false},
        {A::PreferMaster, "equal", false},           {A::PreferMaster, "unreadable", false},
        {A::PreferInstance, "instance newer", true}, {A::PreferInstance, "master newer", true},
        {A::PreferInstance, "equal", true},          {A::PreferInstance, "unreadable", true},
        {A::PreferNewer, "instance newer", true},    {A::PreferNewer, "master newer", false},
        {A::PreferNewer, "equal", false},            {A::PreferNewer, "unreadable", false},
    };
    for (const auto& c : cases) {
        const std::string label = std::string(jr::to_text(c.strategy)) + " / " + c.times;
        const auto pack = world.pack("P", {dir_link("config", c.strategy)});
        // The index comes from the element's address, so the loop has to take the cases by
        // reference; with a copy the subtraction would be meaningless. It gives each case its own
        // profile, p0 to p15, with no earlier adoption on record.
        const auto profile = world.profile("p" + std::to_string(&c - cases.data()));
        const Call call = world.call(pack, pack.targets[0], profile);
        const fs::path master = world.master(pack, "config");
        const fs::path local = call.instance_dir / "config";
        write_file(local / "a.txt", "instance");
        write_file(local / "only.txt", "mine");
        write_file(master / "a.txt", "master");
        const std::string times = c.times;
        // "equal" and "unreadable" both fall through to 0 here. The second one differs only in the
        // master's time, which is replaced below.
        const std::int64_t mine = times == "instance newer" ? 2000 : times == "master newer" ? 1000 : 0;
        const std::int64_t theirs = times == "instance newer" ? 1000 : times == "master newer" ? 2000 : 0;
        // Times are set after both files are written, because a write would stamp them with the
        // current time and undo the case.
        set_time(local / "a.txt", mine);
        // Before the epoch: the time cannot be read and counts as 0, equal to the epoch.
        set_time(master / "a.txt", times == "unreadable" ? -100 : theirs);

        auto out = handler_for(pack.targets[0].kind).apply_pre_launch(call.ctx(world));
        ASSERT_TRUE(out) << label << ": " << out.error().message();
        const auto kept = backups(call.instance_dir);
        // One folder is expected in all sixteen cases, also when the instance wins, because a.txt
        // collides each time and the losing copy needs a place.
        ASSERT_EQ(kept.size(), 1u) << label;
        EXPECT_EQ(read_file(master / "a.txt"), c.instance_wins ? "instance" : "master") << label;
        // The backup holds the loser of either side: with PreferInstance it is the master's former
        // text that lies beside the instance folder.
        EXPECT_EQ(read_file(kept[0] / "a.txt"), c.instance_wins ? "master" : "instance") << label;
        EXPECT_EQ(read_file(master / "only.txt"), "mine") << label;
        EXPECT_EQ(out->warnings, (std::vector<std::string>{"1 entr(y/ies) of 'config' collided and were kept in " +
                                                           kept[0].string()}))
            << label;
        // The count covers what went into the master: only.txt in each case, plus a.txt when the
        // instance wins. That gives 2 for PreferInstance and 1 for PreferMaster.
        EXPECT_EQ(out->messages, (std::vector<std::string>{"Adopted " + std::to_string(c.instance_wins ? 2 : 1) +
                                                           " entr(y/ies) of 'config' into the sync pack master"}))
            << label;
        EXPECT_TRUE(out->changed);
        EXPECT_TRUE(fs::is_symlink(local)) << label;
        // The link's stored text is compared without resolving it, so it has to hold the master's
        // path itself and not some other path that leads there.
        EXPECT_EQ(fs::read_symlink(local), master) << label;
        EXPECT_TRUE(*world.store().is_adopted(pack.id, "config", profile.id)) << label;
    }
}

// Profile a goes through three states in order, each built on the link left by the one before:
// empty folder, right link, wrong link. Profile b starts fresh with a file under the same name.
TEST(DirLink, EmptyFolderLinkAndFile) {
    World world;
    const auto pack = world.pack("P", {dir_link("config")});
    const auto& target = pack.targets[0];
    const auto& handler = handler_for(target.kind);
    const fs::path master = world.master(pack, "config");

    // An empty real folder: adopted with 0, recorded, linked (and the link recorded as ours).
    const auto a = world.profile("a");
    const Call ca = world.call(pack, target, a);
    fs::create_directories(ca.instance_dir / "config");
    auto out = handler.apply_pre_launch(ca.ctx(world));
    ASSERT_TRUE(out) << out.error().message();
    // Having nothing to move still counts as an adoption: the message reports 0, the outcome is a
    // change and the record is written. Later runs depend on that record when a real folder turns
    // up again.
    EXPECT_EQ(out->messages, (std::vector<std::string>{"Adopted 0 entr(y/ies) of 'config' into the sync pack master"}));
    EXPECT_TRUE(out->changed);
    EXPECT_TRUE(fs::is_symlink(ca.instance_dir / "config"));
    EXPECT_TRUE(*world.store().is_adopted(pack.id, "config", a.id));

    // A link to the master: nothing to do, no message.
    out = handler.apply_pre_launch(ca.ctx(world));
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->changed);
    EXPECT_TRUE(out->messages.empty() && out->warnings.empty());

    // A link elsewhere: repointed.
    const fs::path elsewhere = world.root() / "elsewhere";
    fs::create_directories(elsewhere);
    // Removing a link takes away the link alone and leaves the master behind it. The name must be
    // free first, since creating a link over an existing entry fails.
    fs::remove(ca.instance_dir / "config");
    fs::create_directory_symlink(elsewhere, ca.instance_dir / "config");
    out = handler.apply_pre_launch(ca.ctx(world));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->messages, (std::vector<std::string>{"Repointed 'config' at the sync pack master"}));
    EXPECT_TRUE(out->changed);
    EXPECT_EQ(fs::read_symlink(ca.instance_dir / "config"), master);

    // A file: a warning, the file stays.
    const auto b = world.profile("b");
    const Call cb = world.call(pack, target, b);
    write_file(cb.instance_dir / "config", "not a folder");
    out = handler.apply_pre_launch(cb.ctx(world));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->warnings, (std::vector<std::string>{"'config' is a file, only folders can be linked"}));
    // With a file in the way the step still succeeds; the outcome carries a warning and no change,
    // so a caller can't learn of it from the error path.
    EXPECT_FALSE(out->changed);
    EXPECT_EQ(read_file(cb.instance_dir / "config"), "not a folder");
}

// The adoption record decides what a collision means. On a first adoption the strategy picks a
// winner; once the record exists, the master's copy stays and the local one goes to the trash,
// even if it is the newer edit.
TEST(DirLink, AFolderAdoptedBeforeSendsItsLocalCopiesToTheTrash) {
    World world;
    const auto pack = world.pack("P", {dir_link("config")});
    const auto profile = world.profile("a");
    const Call call = world.call(pack, pack.targets[0], profile);
    const auto& handler = handler_for(pack.targets[0].kind);
    fs::create_directories(call.instance_dir / "config");
    // This run over an empty folder exists to write the adoption record. The master gets its a.txt
    // only afterwards, so the collision happens in the second run and not in this one.
    ASSERT_TRUE(handler.apply_pre_launch(call.ctx(world)));
    write_file(world.master(pack, "config") / "a.txt", "master");

    // The game (or the user) made a real folder again, with a newer copy of a.txt.
    fs::remove(call.instance_dir / "config");
    write_file(call.instance_dir / "config" / "a.txt", "newer edit");
    write_file(call.instance_dir / "config" / "new.txt", "new");
    // Two entries take two ways here: a.txt is already in the master and is dropped to the trash,
    // while new.txt is unknown there and is moved in. Hence one of each in the messages.
    auto out = handler.apply_pre_launch(call.ctx(world));
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->messages,
              (std::vector<std::string>{"Dropped 1 local cop(y/ies) of 'config' that the sync pack already holds",
                                        "Adopted 1 entr(y/ies) of 'config' into the sync pack master"}));
    EXPECT_EQ(read_file(world.master(pack, "config") / "a.txt"), "master");
    // This must stop the test on failure, because the next statement reads the first entry of the
    // folder without checking that there is one.
    ASSERT_EQ(world.trashed("sync"), 1u);
    const auto entry = fs::directory_iterator(world.trash() / "sync")->path();
    EXPECT_EQ(read_file(entry / "a.txt"), "newer edit") << "the edit is kept in the trash, not deleted";

    // A trash that refuses: the entry takes the strategy's way into the backup folder.
    sync_packs::handlers::testing::set_trash_hook(
        [](const fs::path&, std::string_view) -> Result<fs::path> { return Err(AppError::other("trash refused")); });
    fs::remove(call.instance_dir / "config");
    write_file(call.instance_dir / "config" / "a.txt", "third");
    out = handler.apply_pre_launch(call.ctx(world));
    ASSERT_TRUE(out) << out.error().message();
    const auto kept = backups(call.instance_dir);
    // Exactly one backup folder also shows that the earlier run, where the trash worked, made
    // none.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept[0] / "a.txt"), "third");
}

// A rename between file systems fails with EXDEV, and the handler then has to copy and delete
// instead. A copy that followed links would pull the contents of secret.txt into the master as a
// regular file.
TEST(DirLink, AMoveAcrossFileSystemsKeepsALinkALink) {
    World world;
    const auto pack = world.pack("P", {dir_link("config")});
    const auto profile = world.profile("a");
    const Call call = world.call(pack, pack.targets[0], profile);
    const fs::path local = call.instance_dir / "config";
    write_file(world.root() / "secret.txt", "outside the folder");
    write_file(local / "sub" / "x.txt", "x");
    fs::create_directories(local);
    fs::create_symlink(world.root() / "secret.txt", local / "lnk");
    // One link lies at the top of the folder and one inside a subfolder, so both the entry itself
    // and the walk below an entry are put to the test.
    fs::create_symlink(world.root() / "secret.txt", local / "sub" / "deep");
    int renames = 0;
    sync_packs::handlers::testing::set_rename_hook([&](const fs::path&, const fs::path&) {
        ++renames;
        // The hook answers in place of the real rename, so the copying path runs although
        // everything lies under one test folder.
        return std::error_code(EXDEV, std::generic_category());
    });
    auto out = handler_for(pack.targets[0].kind).apply_pre_launch(call.ctx(world));
    ASSERT_TRUE(out) << out.error().message();
    // At least one attempt for each of the two top entries, "sub" and "lnk". Without this the test
    // could pass on a path that never met the hook.
    EXPECT_GE(renames, 2);
    const fs::path master = world.master(pack, "config");
    EXPECT_TRUE(fs::is_symlink(master / "lnk"));
    EXPECT_EQ(fs::read_symlink(master / "lnk"), world.root() / "secret.txt");
    EXPECT_TRUE(fs::is_symlink(master / "sub" / "deep"));
    EXPECT_EQ(read_file(master / "sub" / "x.txt"), "x");
    EXPECT_TRUE(fs::is_symlink(local));
    EXPECT_EQ(read_file(world.root() / "secret.txt"), "outside the folder");
}

TEST(DirLink, Release) {
    World world;
    const auto pack = world.pack("P", {dir_link("config")});
    const auto& target = pack.targets[0];
    const auto& handler = handler_for(target.kind);
    const fs::path master = world.master(pack, "config");
    write_file(master / "a.txt", "shared");

    // When link_stays is true the file list is not looked at, so it is left empty in those cases.
    // For Drop the empty list is a real expectation: the folder exists and holds nothing.
    struct Case {
        model::DetachMode mode;
        bool shares;
        bool other_pack_link;
        bool link_stays;
        std::vector<std::string> files;  // in the released folder
        std::vector<std::string> messages;
        std::vector<std::string> warnings;
    };
    // A release takes the link away only if it points at this pack's master and no other profile
    // sharing the folder still needs it. The shared case is reported with a warning; a link that
    // leads to another pack's folder is left without a word.
    const std::vector<Case> cases = {
        {model::DetachMode::KeepCopy, false, false, false, {"a.txt"}, {"Restored a local copy of 'config'"}, {}},
        {model::DetachMode::Drop, false, false, false, {}, {}, {}},
        {model::DetachMode::LeaveLink, false, false, true, {}, {}, {}},
        {model::DetachMode::Drop, true, false, true, {}, {},
         {"Kept the link for 'config' because another profile shares this folder and still uses the pack"}},
        {model::DetachMode::Drop, false, true, true, {}, {}, {}},
    };
    for (const auto& c : cases) {
        const std::size_t i = &c - cases.data();
        const auto profile = world.profile("r" + std::to_string(i));
        Call call = world.call(pack, target, profile);
        call.shares = c.shares;
        const fs::path local = call.instance_dir / "config";
        // Adopting an empty folder gives each case the link and the record without adding to the
        // master, so a.txt remains the one file a kept copy can contain.
        fs::create_directories(local);
        ASSERT_TRUE(handler.apply_pre_launch(call.ctx(world)));
        ASSERT_TRUE(*world.store().is_adopted(pack.id, "config", profile.id));
        const fs::path other = world.root() / "other-master";
        if (c.other_pack_link) {
            fs::create_directories(other);
            // The swap happens after the adoption, so the record still names this pack while the
            // link already belongs to another folder.
            fs::remove(local);
            fs::create_directory_symlink(other, local);
        }
        auto out = handler.detach(call.ctx(world), c.mode);
        ASSERT_TRUE(out) << i << ": " << out.error().message();
        EXPECT_EQ(fs::is_symlink(local), c.link_stays) << i;
        if (c.other_pack_link) {
            EXPECT_EQ(fs::read_symlink(local), other) << i;
        }
        EXPECT_EQ(out->messages, c.messages) << i;
        EXPECT_EQ(out->warnings, c.warnings) << i;
        // A release that leaves the link in place reports no change, including the one that only
        // warns.
        EXPECT_EQ(out->changed, !c.link_stays) << i;
        if (!c.link_stays) {
            std::vector<std::string> files;
            for (const auto& e : fs::directory_iterator(local)) files.push_back(e.path().filename().string());
            EXPECT_EQ(files, c.files) << i;
            // The record has to go together with the link. If it stayed, a later adoption would
            // treat the profile's own files as old copies and send collisions to the trash.
            EXPECT_FALSE(*world.store().is_adopted(pack.id, "config", profile.id)) << i;
        }
    }
    // All five releases ran against this one master, so neither Drop nor KeepCopy may have moved
    // or emptied it.
    EXPECT_EQ(read_file(master / "a.txt"), "shared");
}

TEST(DirLink, Preview) {
    World world;
    const auto pack = world.pack("P", {dir_link("config")});
    const auto& handler = handler_for(pack.targets[0].kind);
    const auto profile = world.profile("a");
    const Call call = world.call(pack, pack.targets[0], profile);
    const fs::path local = call.instance_dir / "config";
    using Act = sync_packs::report::SyncPreviewAction;

    // With no local folder yet there is nothing to adopt, and the preview announces a plain link.
    EXPECT_EQ(handler.preview(call.ctx(world))->action, Act::Link);
    write_file(world.master(pack, "config") / "same.txt", "m");
    write_file(local / "same.txt", "i");
    write_file(local / "new1.txt", "i");
    write_file(local / "new2.txt", "i");
    auto entry = handler.preview(call.ctx(world));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->action, Act::Adopt);
    // new1.txt and new2.txt would move; same.txt exists on both sides and is counted as a
    // collision, not as a move. The collision is also what brings the backup hint.
    EXPECT_EQ(entry->moves, 2u);
    EXPECT_EQ(entry->collisions, 1u);
    EXPECT_EQ(entry->backup_hint, std::optional<std::string>("config.local-<time>"));
    EXPECT_TRUE(fs::exists(local / "new1.txt")) << "a preview moves nothing";

    ASSERT_TRUE(handler.apply_pre_launch(call.ctx(world)));
    entry = handler.preview(call.ctx(world));
    // A link already in place is previewed as Relink, with no moves and no backup name.
    EXPECT_EQ(entry->action, Act::Relink);
    EXPECT_EQ(entry->moves, 0u);
    EXPECT_EQ(entry->backup_hint, std::nullopt);
}

// A "keep a copy" release of a folder 3,000 levels deep restores every entry; so does the
// completion of a release cut short, from a copy cut halfway down.
TEST(DirLink, AKeptCopyOfAFolder3000DeepIsWhole) {
    // Declared before the world, so it is destroyed after it.
    const deep_tree::InScratch scratch;
    World world;
    const auto pack = world.pack("P", {dir_link("saves")});
    const auto& target = pack.targets[0];
    const auto& handler = handler_for(target.kind);
    const fs::path master = world.master(pack, "saves");
    deep_tree::make(master / "world", 3000);
    const deep_tree::Count whole = deep_tree::count(master);
    ASSERT_EQ(whole.folders, 3001u);
    const auto profile = world.profile("deep");
    const Call call = world.call(pack, target, profile);
    const fs::path local = call.instance_dir / "saves";
    ASSERT_TRUE(handler.apply_pre_launch(call.ctx(world)));
    ASSERT_TRUE(fs::is_symlink(local));

    auto out = handler.detach(call.ctx(world), model::DetachMode::KeepCopy);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->messages, std::vector<std::string>{"Restored a local copy of 'saves'"});
    EXPECT_FALSE(fs::is_symlink(local));
    // The counts of the whole trees are compared, so a copy that stopped part of the way down
    // would differ even if its top looks right.
    EXPECT_EQ(deep_tree::count(local), whole);

    // Linked again (the same copy goes to the trash), then a release cut short: the link gone,
    // the profile's copy ending at level 1,500, the adoption row left.
    ASSERT_TRUE(handler.apply_pre_launch(call.ctx(world)));
    ASSERT_TRUE(fs::is_symlink(local));
    ASSERT_TRUE(*world.store().is_adopted(pack.id, "saves", profile.id));
    fs::remove(local);
    deep_tree::make(local / "world", 1500);
    // No link is left to release, so the handler has to recognise the unfinished copy by the
    // adoption record and fill in what is absent. The folder missing at the cut is copied with
    // everything below it and counts as one entry, hence 1 in the message.
    out = handler.detach(call.ctx(world), model::DetachMode::KeepCopy);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->messages, std::vector<std::string>{
                                 "Completed the local copy of 'saves' that an earlier release left unfinished: 1 "
                                 "entr(y/ies) copied from the sync pack, 0 newer entr(y/ies) of the profile kept"});
    EXPECT_EQ(deep_tree::count(local), whole);
    EXPECT_EQ(deep_tree::count(master), whole);

    // The trash is included because linking again sent the first deep copy there. A path of 3,000
    // levels has at least 6,000 characters, more than Linux takes in a single path, so these trees
    // need a removal that doesn't depend on full paths.
    for (const fs::path& deep : {local, master, world.trash()}) EXPECT_TRUE(utils::file_utils::remove_tree(deep));
}

// While a step of the folder link runs, a thread swaps a folder below the target for a link to
// an outside folder and back, over and over: no step follows that link, so the outside folder
// is never written, emptied or copied into the profile.
TEST(DirLink, AFolderSwappedForALinkDuringAStepIsNotFollowed) {
    World world;
    const auto pack = world.pack("P", {dir_link("saves")});
    const auto& target = pack.targets[0];
    const auto& handler = handler_for(target.kind);
    const fs::path master = world.master(pack, "saves");
    const fs::path outside = world.root() / "outside";
    write_file(outside / "keep.txt", "mine");
    const deep_tree::Count outside_before = deep_tree::count(outside);
    // A dozen files and a nested folder make each step take many small actions, which gives the
    // swapper chances to strike between them.
    const auto fill = [](const fs::path& folder, const std::string& text) {
        for (int i = 0; i < 12; ++i) write_file(folder / ("c" + std::to_string(i) + ".mca"), text);
        write_file(folder / "deeper" / "level.dat", text);
    };
    fill(master / "sub", "master");

    // prepare builds the starting state and names the folder to swap before the swapper starts;
    // run then performs the step while the swapping goes on.
    struct Case {
        const char* step;
        std::function<fs::path(const Call&)> prepare;  // answers the folder to swap
        std::function<void(const Call&)> run;
    };
    const std::vector<Case> cases = {
        {"a kept-copy release",
         [&](const Call& call) {
             // The swapped folder lies in the master here, since a kept copy reads from there.
             EXPECT_TRUE(handler.apply_pre_launch(call.ctx(world)));
             return master / "sub";
         },
         [&](const Call& call) {
             (void)handler.detach(call.ctx(world), model::DetachMode::KeepCopy);
             // The results of the step are ignored, as a swap may make it fail. This walk also
             // stops quietly on an error. It doesn't enter folder links by default, so finding
             // keep.txt means that it was really copied.
             std::error_code ec;
             for (auto it = fs::recursive_directory_iterator(call.instance_dir, ec);
                  !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
                 EXPECT_NE(it->path().filename(), "keep.txt") << "copied through the link: " << it->path();
         }},
        {"an adoption across file systems",
         [&](const Call& call) {
             fill(call.instance_dir / "saves" / "sub", "mine");
             sync_packs::handlers::testing::set_rename_hook(
                 [](const fs::path&, const fs::path&) { return std::error_code(EXDEV, std::generic_category()); });
             return call.instance_dir / "saves" / "sub";
         },
         [&](const Call& call) {
             (void)handler.apply_pre_launch(call.ctx(world));
             // The hook is cleared after each round, so the case that follows works with real
             // renames again.
             sync_packs::handlers::testing::set_rename_hook({});
         }},
        {"the completion of a release cut short",
         [&](const Call& call) {
             EXPECT_TRUE(handler.apply_pre_launch(call.ctx(world)));
             // This imitates the cut-short state: adoption on record, link gone, and a real folder
             // holding just one of the master's files. The swap now hits the folder being written
             // to.
             fs::remove(call.instance_dir / "saves");
             write_file(call.instance_dir / "saves" / "sub" / "c0.mca", "master");
             return call.instance_dir / "saves" / "sub";
         },
         [&](const Call& call) { (void)handler.detach(call.ctx(world), model::DetachMode::KeepCopy); }},
    };
    // Counts on across all cases while i starts again, so the 90 rounds use 90 different profiles
    // and none meets the record of another.
    int round = 0;
    for (const auto& c : cases) {
        int swaps = 0;
        for (int i = 0; i < 30; ++i, ++round) {
            const auto profile = world.profile("s" + std::to_string(round));
            const Call call = world.call(pack, target, profile);
            const fs::path swapped = c.prepare(call);
            {
                deep_tree::Swapper swapper(swapped, outside);
                c.run(call);
                swaps += swapper.swaps();
            }
            // The count would miss a file changed in place, so the text of keep.txt is checked as
            // well.
            ASSERT_EQ(deep_tree::count(outside), outside_before) << c.step << ", round " << i;
            ASSERT_EQ(read_file(outside / "keep.txt"), "mine") << c.step << ", round " << i;
        }
        // Guards against an empty pass: if no swap took place in any of the 30 rounds, the checks
        // above would prove nothing about this step.
        EXPECT_GT(swaps, 0) << c.step << ": the folder was never swapped";
    }
}

}  // namespace
