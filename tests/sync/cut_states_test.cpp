// What a kill leaves, built by hand, then what the launcher does next (the retry, the next run or
// the next start): a "keep a copy" release cut short, a seed cut short, a link made but never
// recorded, the folder of a pack whose rows are gone (brought back), and the temporary files of
// writers cut short (also beside links a deletion was replacing in profiles that no longer list
// the pack).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "commands/command_args.hpp"
#include "commands/sync_pack_command.hpp"
#include "state/profiles/launcher_files.hpp"
#include "state/profiles/linked_folders.hpp"
#include "sync/ingest.hpp"
#include "sync/releases_under_way.hpp"
#include "sync/sync_world.hpp"
#include "utils/json_record.hpp"

namespace {
namespace cut_states {

using namespace sync_test;
using state_test::read_file;
using state_test::write_file;
using json = nlohmann::json;

// The regular files below the folder (no link followed) by their path in it.
std::map<std::string, std::string> tree_of(const fs::path& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file() && !it->is_symlink()) out[fs::relative(it->path(), folder).string()] = read_file(it->path());
    return out;
}

void write_tree(const fs::path& folder, const std::map<std::string, std::string>& files) {
    for (const auto& [rel, bytes] : files) write_file(folder / rel, bytes);
}

// The names in the folder that match the pattern.
std::vector<std::string> named(const fs::path& folder, const std::string& pattern) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (std::regex_match(it->path().filename().string(), std::regex(pattern))) out.push_back(it->path().filename().string());
    return out;
}

// Every message of the report's targets (a command's answer or the report itself).
std::vector<std::string> messages_of(const json& answer) {
    const json report = json::parse(commands::answer_text(answer));
    std::vector<std::string> out;
    for (const auto& pack : report.at("packs"))
        for (const auto& target : pack.at("targets"))
            for (const auto& m : target.at("messages")) out.push_back(m.get<std::string>());
    return out;
}

bool has_message(const std::vector<std::string>& messages, const std::string& needle) {
    for (const auto& m : messages)
        if (m.find(needle) != std::string::npos) return true;
    return false;
}

const std::map<std::string, std::string>& worlds() {
    static const std::map<std::string, std::string> files = {
        {"World/level.dat", std::string(3000, 'L')},
        {"World/region/r.0.0.mca", std::string(50'000, 'r')},
        {"World/region/r.1.0.mca", std::string(40'000, 's')},
        {"Other/level.dat", "other world"},
    };
    return files;
}

Result<sync_packs::report::SyncReport> first_sync(const ps::Profile& profile, const model::SyncPack& pack) {
    return sync_packs::engine::SyncEngine::run_for_profile(profile.id, std::vector<base::Uuid>{pack.id},
                                                           sync_packs::engine::SyncMode::pre_launch());
}

TEST(CutStates, AKeptCopyCutShortIsCompletedByTheRetry) {
    World world;
    const auto pack = world.pack("P", {dir_link("saves")});
    const fs::path master = world.master(pack, "saves");
    write_tree(master, worlds());
    for (const auto& [rel, bytes] : worlds()) set_time(master / rel, 1000);

    // What the kill left in place of the link (the adoption row stays), and what the profile's
    // folder holds after the retry.
    struct Case {
        std::string name;
        std::function<void(const fs::path& local)> cut;
        std::map<std::string, std::string> after;
        std::uint64_t kept = 0;
    };
    auto all_but = [](std::map<std::string, std::string> files, const std::string& rel, std::string bytes) {
        files[rel] = std::move(bytes);
        return files;
    };
    const std::vector<Case> cases = {
        {"nothing where the link was", [](const fs::path&) {}, worlds()},
        {"an empty folder", [](const fs::path& local) { fs::create_directory(local); }, worlds()},
        {"a copy cut short", [&](const fs::path& local) {
             write_file(local / "World/level.dat", worlds().at("World/level.dat"));
             write_file(local / "World/region/r.0.0.mca", worlds().at("World/region/r.0.0.mca").substr(0, 1000));
         }, worlds()},
        {"the whole copy", [&](const fs::path& local) { write_tree(local, worlds()); }, worlds()},
        {"a newer file of the player's", [&](const fs::path& local) {
             write_tree(local, worlds());
             write_file(local / "Other/level.dat", "played on");
         }, all_but(worlds(), "Other/level.dat", "played on"), 1},
        {"an older, differing file", [&](const fs::path& local) {
             write_tree(local, worlds());
             write_file(local / "Other/level.dat", "restored from somewhere");
             set_time(local / "Other/level.dat", 500);
         }, worlds()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto profile = world.profile("p" + std::to_string(&c - cases.data()), {pack.id});
        const fs::path local = world.instance(profile) / "saves";
        fs::create_directories(local);
        ASSERT_TRUE(first_sync(profile, pack));
        ASSERT_TRUE(fs::is_symlink(local));
        ASSERT_TRUE(*world.store().is_adopted(pack.id, "saves", profile.id));

        fs::remove(local);
        c.cut(local);

        const std::size_t trashed_before = world.trashed("sync");
        auto answer = commands::sync_pack_command::set_profile_sync_packs(
            json{{"params", {{"profile_id", profile.id.to_string()}, {"pack_ids", json::array()}, {"detach_mode", "keep_copy"}}}});
        ASSERT_TRUE(answer) << answer.error().message();
        EXPECT_TRUE(has_message(messages_of(*answer), "Completed the local copy of 'saves' that an earlier release left "
                                                      "unfinished"))
            << answer->dump();
        EXPECT_TRUE(has_message(messages_of(*answer), std::to_string(c.kept) + " newer entr(y/ies) of the profile kept"));
        EXPECT_FALSE(fs::is_symlink(local));
        EXPECT_EQ(tree_of(local), c.after);
        EXPECT_FALSE(*world.store().is_adopted(pack.id, "saves", profile.id));
        EXPECT_TRUE(world.state().profile_manager->get_profile(profile.id)->sync_pack_ids.empty());
        EXPECT_EQ(tree_of(master), worlds()) << "the master is only read";
        if (c.name == "an older, differing file") {
            EXPECT_EQ(world.trashed("sync"), trashed_before + 1) << "the player's older file is kept in the trash";
        }
        EXPECT_TRUE(named(local.parent_path(), R"(\..*sync-part.*)").empty());
    }
}

TEST(CutStates, AKeptCopyTakesTheLinksPlaceWholeAndTheRowGoesLast) {
    World world;
    const auto pack = world.pack("P", {dir_link("saves")});
    write_tree(world.master(pack, "saves"), worlds());
    auto profile = world.profile("a", {pack.id});
    const fs::path local = world.instance(profile) / "saves";
    fs::create_directories(local);
    ASSERT_TRUE(first_sync(profile, pack));
    ASSERT_TRUE(world.state().linked_folders->target_of(local));

    auto answer = commands::sync_pack_command::set_profile_sync_packs(
        json{{"params", {{"profile_id", profile.id.to_string()}, {"pack_ids", json::array()}}}});
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(messages_of(*answer), std::vector<std::string>{"Restored a local copy of 'saves'"});
    EXPECT_EQ(tree_of(local), worlds());
    EXPECT_FALSE(world.state().linked_folders->target_of(local));
    EXPECT_TRUE(named(world.instance(profile), R"(\..*)").empty()) << "no hidden leftover beside the copy";
}

TEST(CutStates, ASeedCutShortNeverCountsAsTheMaster) {
    // A seed of a profile's own worlds, then that profile's first sync: the master is the whole
    // seed and nothing of the player's is moved aside, whether the seed was cut short (its
    // hidden copy swept at the next start) or made again after it.
    for (const bool seed_again : {false, true}) {
        SCOPED_TRACE(seed_again ? "the seed made again" : "the seed left cut short");
        World world;
        auto profile = world.profile("a");
        const fs::path local = world.instance(profile) / "saves";
        write_tree(local, worlds());
        const auto pack = world.pack("P", {dir_link("saves")});
        const fs::path master = world.master(pack, "saves");
        const fs::path cut_copy = master.parent_path() / ".saves.sync-part-k3x9qa";
        write_file(cut_copy / "World/level.dat", worlds().at("World/level.dat").substr(0, 100));

        world.restart();
        EXPECT_FALSE(fs::exists(cut_copy)) << "swept at the start";
        EXPECT_FALSE(fs::exists(master));
        if (seed_again) {
            ASSERT_TRUE(sync_packs::ingest::seed_master_from(pack.id, "saves", pack.targets[0].kind, local.string()));
            EXPECT_EQ(tree_of(master), worlds());
        }
        world.subscribe(profile, {pack.id});
        auto report = first_sync(profile, pack);
        ASSERT_TRUE(report) << report.error().message();
        EXPECT_EQ(tree_of(master), worlds());
        EXPECT_TRUE(fs::is_symlink(local));
        EXPECT_TRUE(named(world.instance(profile), R"(saves\.local-.*)").empty()) << "nothing moved aside";
        const auto messages = messages_of(json::parse(jr::to_text(*report)));
        EXPECT_TRUE(has_message(messages, seed_again ? "Dropped 2 local cop(y/ies) of 'saves' that the sync pack already holds"
                                                     : "Adopted 2 entr(y/ies) of 'saves' into the sync pack master"));
    }
}

TEST(CutStates, ALinkMadeButNotRecordedIsRecordedByTheNextRun) {
    World world;
    const auto pack = world.pack("P", {dir_link("config")});
    const fs::path master = world.master(pack, "config");
    write_file(master / "mod.toml", "shared = true");
    auto profile = world.profile("a", {pack.id});
    const fs::path local = world.instance(profile) / "config";
    fs::create_directory_symlink(master, local);
    const std::string file = (local / "mod.toml").string();
    auto refused = state::launcher_files::page_path(state::launcher_files::LauncherFolders::current(), file);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("Path is outside the launcher's folders"), std::string::npos);

    state_test::ScopedCapture log;
    ASSERT_TRUE(first_sync(profile, pack));
    ASSERT_TRUE(first_sync(profile, pack));
    EXPECT_EQ(world.state().linked_folders->target_of(local), fs::canonical(master));
    EXPECT_EQ(log->count("Recorded the launcher's link"), 1) << "recorded once, not rewritten by every run";
    auto passed = state::launcher_files::page_path(state::launcher_files::LauncherFolders::current(), file);
    ASSERT_TRUE(passed) << passed.error().message();
    EXPECT_EQ(passed->target, fs::canonical(master) / "mod.toml");
}

// A pack folder of this launcher folder's without its row (a database reset, a deletion cut
// short) may hold a player's files: the start brings it back as a pack, its folders as they
// are, and only a folder of empty folders goes to the trash.
TEST(CutStates, AFolderOfAPackWithoutARowComesBackAsAPackAtStart) {
    World world;
    const auto kept = world.pack("Kept", {dir_link("saves")});
    write_file(world.master(kept, "saves") / "w/level.dat", "kept");
    const fs::path root = sync_packs::paths::sync_packs_root();
    // Worlds, a config folder a recorded link still leads into, and a picture.
    const auto worlds = base::Uuid::new_v4();
    write_file(root / worlds.to_string() / "master/saves/w/level.dat", "a world");
    write_file(root / worlds.to_string() / "master/config/a.txt", "linked");
    write_file(root / worlds.to_string() / "master/servers.dat", "servers");
    write_file(root / worlds.to_string() / "master/zz/b.txt", "fourth entry");
    write_file(root / worlds.to_string() / "icon-1700000000000.png", "old picture");
    write_file(root / worlds.to_string() / "icon-1700000000999.png", "picture");
    auto profile = world.profile("a");
    fs::create_directories(world.instance(profile));
    fs::create_directory_symlink(root / worlds.to_string() / "master/config", world.instance(profile) / "config");
    ASSERT_TRUE(world.state().linked_folders->record(world.instance(profile) / "config",
                                                     root / worlds.to_string() / "master/config"));
    // Only the pack's own jars; only empty folders and what writers cut short left.
    const auto jars = base::Uuid::new_v4();
    write_file(root / jars.to_string() / "mods/own.jar", "jar");
    const auto empty = base::Uuid::new_v4();
    fs::create_directories(root / empty.to_string() / "master/saves");
    fs::create_directories(root / empty.to_string() / "mods");
    write_file(root / empty.to_string() / "master/.saves.sync-part-q1w2e3/World/level.dat", "a copy cut short");
    write_file(root / "not-a-pack/file.txt", "left alone");
    // This launcher folder's, as the launcher marks the folders of the packs it makes.
    for (const auto& id : {worlds, jars, empty}) world.mark_own(root / id.to_string());

    state_test::ScopedCapture log;
    world.restart();
    auto back = world.store().get_pack(worlds);
    ASSERT_TRUE(back && *back);
    EXPECT_EQ((*back)->name, "Recovered pack (config, saves, servers.dat, …)");
    EXPECT_EQ((*back)->icon, (root / worlds.to_string() / "icon-1700000000999.png").string());
    ASSERT_EQ((*back)->targets.size(), 1u) << "the recorded link shows a folder-link target";
    EXPECT_EQ((*back)->targets[0].path, "config");
    EXPECT_EQ((*back)->targets[0].kind, model::SyncTargetKind{model::SyncTargetKind::DirLink{}});
    EXPECT_EQ(read_file(root / worlds.to_string() / "master/saves/w/level.dat"), "a world");
    EXPECT_EQ(read_file(world.instance(profile) / "config/a.txt"), "linked");
    auto own_jars = world.store().get_pack(jars);
    ASSERT_TRUE(own_jars && *own_jars);
    EXPECT_EQ((*own_jars)->name, "Recovered pack (mods)");
    EXPECT_EQ(read_file(root / jars.to_string() / "mods/own.jar"), "jar");
    EXPECT_TRUE(log->has("Brought back the sync pack " + worlds.to_string() + " as 'Recovered pack (config, saves, "
                         "servers.dat, …)' with 1 target(s)"));

    EXPECT_FALSE(fs::exists(root / empty.to_string()));
    EXPECT_FALSE(*world.store().get_pack(empty));
    EXPECT_EQ(world.trashed("sync_packs"), 1u);
    EXPECT_EQ(log->count("Moved 1 empty folder(s) of sync packs that no longer exist to the trash: " + empty.to_string()), 1);
    EXPECT_EQ(read_file(world.master(kept, "saves") / "w/level.dat"), "kept");
    EXPECT_EQ(read_file(root / "not-a-pack/file.txt"), "left alone");

    // A later start finds every folder with its row: nothing more happens.
    log->clear();
    world.restart();
    EXPECT_FALSE(log->has("Brought back"));
    EXPECT_EQ(world.store().list_packs()->size(), 3u);
}

TEST(CutStates, TheStartRemovesWhatWritersCutShortLeftAndNothingElse) {
    World world;
    const auto pack = world.pack("P", {dir_link("saves"), file_copy("servers.dat"), file_merge("options.txt")});
    auto profile = world.profile("a", {pack.id});
    const fs::path instance = world.instance(profile);
    const fs::path master = world.master(pack, "saves").parent_path();
    const fs::path root = sync_packs::paths::sync_packs_root();
    write_file(master / "saves/World/level.dat", "world");
    write_file(instance / "saves/Mine/level.dat", "mine");  // a real folder, not yet adopted
    fs::create_directories(instance / "saves.local-20250101T120000Z");

    // Each leftover as the writer names it, and beside it what a player may keep under a like name.
    const std::vector<fs::path> leftovers = {
        root / ".account_pack.json.tmpAb12Cd",
        master / ".saves.sync-part-q1w2e3/World/level.dat",       // a seed cut short
        master / "saves/.World.sync-part-a1b2c3/level.dat",        // an entry half removed
        master / ".servers.dat.tmpZZ99zz",                         // a write-back cut short
        instance / ".options.txt.tmpQwErTy",                       // a merge cut short
        instance / "saves/.Mine.sync-part-zx81ab/level.dat",       // a move cut short
        instance / "saves.local-20250101T120000Z/.World.sync-part-0o9i8u/level.dat",
    };
    const std::vector<fs::path> players = {
        instance / ".notes.txt.tmpABCDEF",      // no target's name
        instance / "servers.dat.tmpABCDEF",     // not hidden
        instance / "saves/Mine/.x.sync-part-abc",  // no leftover's name
        instance / "config/.options.txt.tmpAAAAAA",  // not where the target is
    };
    for (const auto& f : leftovers) write_file(f, "leftover");
    for (const auto& f : players) write_file(f, "the player's");
    // A copy that took a link's place, cut before the link left its hidden name.
    fs::create_directory_symlink(world.master(pack, "saves"), instance / ".saves.sync-part-l1nk00");
    // A link on the way is not followed: what lies behind it stays.
    const fs::path outside = world.root() / "outside";
    write_file(outside / ".servers.dat.tmpOUTSDE", "outside");
    const auto other = world.pack("Q", {file_copy("deep/servers.dat")});
    world.subscribe(profile, {pack.id, other.id});
    fs::create_directory_symlink(outside, instance / "deep");

    // Beside links that deletions were replacing with copies in profiles that no longer list the
    // pack (written down before the first write): a copy cut short beside its link, and the link
    // moved aside beside the copy that took its place. With nothing in the link's place, a hidden
    // copy may be the only one; and the same names beside a link nobody wrote down are not the
    // launcher's to judge.
    std::vector<fs::path> unlisted;
    for (const std::string name : {"b", "c", "d", "e"}) {
        unlisted.push_back(world.instance(world.profile(name, {})));
        fs::create_directories(unlisted.back());
    }
    const fs::path b = unlisted[0], c = unlisted[1], d = unlisted[2], e = unlisted[3];
    fs::create_directory_symlink(world.master(pack, "saves"), b / "saves");
    write_file(b / ".saves.sync-part-c0py00/World/level.dat", "a copy cut short");
    write_file(c / "saves/World/level.dat", "world");
    fs::create_directory_symlink(world.master(pack, "saves"), c / ".saves.sync-part-m0ved0");
    write_file(d / ".saves.sync-part-wh0le0/World/level.dat", "the player's");
    fs::create_directory_symlink(world.master(pack, "saves"), e / "saves");
    write_file(e / ".saves.sync-part-n0t0ur/World/level.dat", "the player's");
    for (const auto& instance_of : {b, c, d})
        ASSERT_TRUE(sync_packs::releases_under_way::begin({pack.id, fs::canonical(instance_of) / "saves"}));

    state_test::ScopedCapture log;
    world.restart();
    EXPECT_FALSE(fs::exists(b / ".saves.sync-part-c0py00"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(c / ".saves.sync-part-m0ved0")));
    EXPECT_EQ(read_file(c / "saves/World/level.dat"), "world");
    EXPECT_EQ(read_file(d / ".saves.sync-part-wh0le0/World/level.dat"), "the player's");
    EXPECT_EQ(read_file(e / ".saves.sync-part-n0t0ur/World/level.dat"), "the player's");
    EXPECT_TRUE(log->has("nothing is in its place, so a hidden copy there may be the only one"));
    EXPECT_EQ(sync_packs::releases_under_way::under_way(), std::vector<sync_packs::releases_under_way::Release>{});
    for (const auto& f : leftovers) {
        EXPECT_FALSE(fs::exists(f)) << f;
        EXPECT_FALSE(fs::exists(f.parent_path()) && f.parent_path().filename().string().find("sync-part") != std::string::npos)
            << f.parent_path();
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(instance / ".saves.sync-part-l1nk00")));
    for (const auto& f : players) EXPECT_EQ(read_file(f), "the player's") << f;
    EXPECT_EQ(read_file(outside / ".servers.dat.tmpOUTSDE"), "outside");
    EXPECT_EQ(read_file(instance / "saves/Mine/level.dat"), "mine");
    EXPECT_EQ(read_file(master / "saves/World/level.dat"), "world");
    EXPECT_EQ(log->count("temporary file(s) that cut-short syncs left behind"), 1);
    EXPECT_TRUE(log->has("Removed 10 temporary file(s)"));
}

}  // namespace cut_states
}  // namespace
