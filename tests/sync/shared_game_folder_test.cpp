// Launcher folders whose settings name one custom game folder, started one after the other
// (two installs, or two data folders, on one games drive): each start brings back, trashes,
// prunes or restores only what its own launcher folder made. Also the rules by the mark a pack
// folder carries, in a custom game folder and in the standard one inside the launcher's root.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/debug_text.hpp"
#include "commands/sync_pack_command.hpp"
#include "state/db.hpp"
#include "state/launcher_identity.hpp"
#include "sync/account_pack.hpp"
#include "sync/release.hpp"
#include "sync/sync_world.hpp"
#include "utils/file_utils.hpp"

namespace {
namespace shared_game_folder {

using namespace sync_test;
using state_test::read_file;
using state_test::write_file;
using json = nlohmann::json;
using sync_packs::engine::SyncEngine;
namespace identity = state::launcher_identity;

fs::path custom_game(const fs::path& root) { return root / "game"; }
fs::path standard_game(const fs::path& root) { return root / "meta"; }

// The regular files below `folder` (no link followed) by relative path, with their bytes.
std::map<std::string, std::string> files_below(const fs::path& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (fs::is_regular_file(it->symlink_status())) out[fs::relative(it->path(), folder).string()] = read_file(it->path());
    return out;
}

// How many regular files below the folder hold a text that starts with `prefix`.
std::size_t files_starting(const fs::path& folder, const std::string& prefix) {
    std::size_t n = 0;
    for (const auto& [rel, bytes] : files_below(folder)) n += bytes.starts_with(prefix) ? 1 : 0;
    return n;
}

std::set<std::string> profile_names(World& world) {
    std::set<std::string> out;
    auto listed = world.state().profile_manager->list_profiles();
    EXPECT_TRUE(listed) << listed.error().message();
    if (listed)
        for (const auto& p : *listed) out.insert(p.name);
    return out;
}

TEST(SharedGameFolder, AnotherLauncherFolderDeletingEveryPackItListsLeavesTheFirstsWorldsWholeAndLinked) {
    state_test::TempDir games;
    const fs::path game = games / "game";
    const auto shared = [&](const fs::path&) { return game; };

    World first(shared);
    auto profile = first.profile("a");
    const fs::path saves = first.instance(profile) / "saves";
    std::map<std::string, std::string> worlds;
    for (int w = 0; w < 3; ++w)
        for (int f = 0; f < 17; ++f) {
            const std::string rel = "World " + std::to_string(w) + "/region/r." + std::to_string(f) + ".mca";
            worlds[rel] = "world " + std::to_string(w) + " part " + std::to_string(f);
            write_file(saves / rel, worlds[rel]);
        }
    const auto pack = first.pack("Worlds", {dir_link("saves")});
    first.subscribe(profile, {pack.id});
    ASSERT_TRUE(SyncEngine::prepare_for_launch(profile, std::nullopt));
    ASSERT_TRUE(fs::is_symlink(saves)) << "the worlds were adopted into the pack's master";
    const fs::path master = first.master(pack, "saves");
    const fs::path account_folder = sync_packs::paths::pack_dir(sync_packs::account_pack::ACCOUNT_PACK_ID);
    ASSERT_TRUE(fs::is_directory(account_folder)) << "the launch made the account pack";
    first.stop();

    {
        state_test::ScopedCapture log;
        World second(shared);
        // The second's own pack, holding a file of its own.
        const auto mine = second.pack("Mine", {dir_link("config")});
        write_file(second.master(mine, "config") / "mine.txt", "the second's");
        auto listed = second.store().list_packs();
        ASSERT_TRUE(listed) << listed.error().message();
        std::set<base::Uuid> ids;
        for (const auto& p : *listed) ids.insert(p.id);
        EXPECT_EQ(ids, std::set<base::Uuid>{mine.id}) << "neither of the first's packs came back in the second";
        for (const auto& id : {pack.id, sync_packs::account_pack::ACCOUNT_PACK_ID})
            EXPECT_EQ(log->count("Left the sync pack folder " + base::debug_quoted(sync_packs::paths::pack_dir(id)) +
                                 " as it is, without a pack here: another launcher folder made it"),
                      1)
                << id.to_string();
        // What looks like junk to the second's player goes, as the window deletes it.
        for (const auto& p : *listed) {
            auto deleted = commands::sync_pack_command::delete_sync_pack(
                json{{"params", {{"pack_id", p.id.to_string()}, {"detach_mode", "keep_copy"}}}});
            ASSERT_TRUE(deleted) << deleted.error().message();
        }
        // Nor does a pack made in the second take a folder of the first's.
        auto taken = second.store().create_pack_with_id(sync_packs::account_pack::ACCOUNT_PACK_ID, "Taken", std::nullopt,
                                                        std::nullopt);
        ASSERT_FALSE(taken);
        EXPECT_NE(taken.error().message().find("another launcher folder made it"), std::string::npos)
            << taken.error().message();
        EXPECT_FALSE(*second.store().get_pack(sync_packs::account_pack::ACCOUNT_PACK_ID));
        // Its next start leaves them as they are again.
        second.restart();
        EXPECT_TRUE(second.store().list_packs()->empty());
        EXPECT_EQ(second.trashed("sync_packs"), 1u) << "only the second's own pack folder";
    }

    first.start();
    auto back = first.store().get_pack(pack.id);
    ASSERT_TRUE(back && *back);
    EXPECT_EQ((*back)->name, "Worlds");
    EXPECT_TRUE(*first.store().get_pack(sync_packs::account_pack::ACCOUNT_PACK_ID));
    ASSERT_TRUE(fs::is_symlink(saves));
    EXPECT_EQ(fs::canonical(saves), fs::canonical(master)) << "the profile's link leads into the pack's master";
    EXPECT_EQ(files_below(master), worlds) << "every world file whole in the master";
    for (const auto& [rel, bytes] : worlds) EXPECT_EQ(read_file(saves / rel), bytes) << "through the link: " << rel;
    EXPECT_EQ(files_starting(first.trash(), "world "), 0u) << "none of the first's world files in the trash";
}

// The links below `folder` that lead nowhere.
std::vector<fs::path> dangling_links(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_symlink() && !fs::exists(it->path())) out.push_back(it->path());
    return out;
}

// The deletion command's answer as the page reads it, keeping a copy in each profile (or as
// `mode` says).
json delete_pack(const base::Uuid& id, const std::string& mode = "keep_copy") {
    auto deleted = commands::sync_pack_command::delete_sync_pack(
        json{{"params", {{"pack_id", id.to_string()}, {"detach_mode", mode}}}});
    EXPECT_TRUE(deleted) << deleted.error().message();
    return deleted ? json::parse(commands::answer_text(*deleted)) : json("failed");
}

// The text at `key` of an answer; empty when there is none.
std::string text_at(const json& answer, const char* key) {
    return answer.is_object() && answer.contains(key) && answer[key].is_string() ? answer[key].get<std::string>() : "";
}

// The value at `key` of an answer; null when there is none.
json part_of(const json& answer, const char* key) {
    return answer.is_object() && answer.contains(key) ? answer[key] : json();
}

// Two launcher folders on one custom game folder, as a player gets them by pointing a second
// install at the first one's game folder: both databases hold the account pack (the second made
// its own before, in its own game folder), whose one folder of that fixed id both use; the
// first also has a pack of its own. Each deletes; every link into a folder the other still uses
// resolves afterwards, with every file where it was, and the deleting launcher folder's own
// profiles keep their copies.
TEST(SharedGameFolder, ADeletionLeavesAPackFolderTheOtherLauncherFolderStillUsesWhereItIs) {
    const base::Uuid& account_pack = sync_packs::account_pack::ACCOUNT_PACK_ID;
    enum class Deleting { TheOneThatDidNotMakeIt, TheOneThatMadeIt };
    for (const Deleting deleting : {Deleting::TheOneThatDidNotMakeIt, Deleting::TheOneThatMadeIt}) {
        SCOPED_TRACE(deleting == Deleting::TheOneThatDidNotMakeIt ? "the second deletes" : "the first deletes");
        state_test::TempDir games;
        const fs::path game = games / "game";
        const fs::path account_folder = game / "sync_packs" / account_pack.to_string();

        World first([&](const fs::path&) { return game; });
        auto alpha = first.profile("alpha");
        const auto worlds = first.pack("Worlds", {dir_link("saves")});
        first.subscribe(alpha, {worlds.id});
        ASSERT_TRUE(SyncEngine::prepare_for_launch(alpha, std::nullopt));
        const fs::path config = first.instance(alpha) / "config";
        const fs::path saves = first.instance(alpha) / "saves";
        ASSERT_TRUE(fs::is_symlink(config)) << "the account pack links the game's settings";
        ASSERT_TRUE(fs::is_symlink(saves));
        // The game writes its settings and worlds through the links.
        std::map<std::string, std::string> settings;
        for (int i = 0; i < 40; ++i) {
            settings["mod" + std::to_string(i) + ".toml"] = "setting " + std::to_string(i);
            write_file(config / ("mod" + std::to_string(i) + ".toml"), settings["mod" + std::to_string(i) + ".toml"]);
        }
        write_file(saves / "World/level.dat", "alpha's world");
        EXPECT_EQ(identity::parse_marker(identity::read_marker(account_folder).value_or("")), first.launcher_id());
        first.stop();

        World second;
        auto before = second.profile("before");
        ASSERT_TRUE(SyncEngine::prepare_for_launch(before, std::nullopt));
        ASSERT_TRUE(*second.store().get_pack(account_pack)) << "made in the second's own game folder";
        second.stop();
        second.name_game_folder(game);
        second.start();
        auto beta = second.profile("beta");
        ASSERT_TRUE(SyncEngine::prepare_for_launch(beta, std::nullopt));
        const fs::path beta_config = second.instance(beta) / "config";
        ASSERT_TRUE(fs::is_symlink(beta_config));
        EXPECT_EQ(fs::canonical(beta_config), fs::canonical(config)) << "one account's settings, in the one folder";

        state_test::ScopedCapture log;
        World* deleter = &second;
        World* other = &first;
        ps::Profile* own = &beta;
        if (deleting == Deleting::TheOneThatMadeIt) {
            second.stop();
            first.start();
            std::swap(deleter, other);
            own = &alpha;
        }
        const fs::path own_config = deleter->instance(*own) / "config";
        const fs::path other_config = other->instance(deleting == Deleting::TheOneThatMadeIt ? beta : alpha) / "config";

        const json answer = delete_pack(account_pack);
        EXPECT_TRUE(answer.is_object()) << answer.dump();
        EXPECT_EQ(text_at(answer, "folder_left"), account_folder.string());
        const std::string reason = text_at(answer, "reason");
        if (deleting == Deleting::TheOneThatDidNotMakeIt) {
            EXPECT_NE(reason.find("another launcher folder made it (its mark names " + first.launcher_id().to_string()),
                      std::string::npos)
                << reason;
            EXPECT_EQ(part_of(answer, "why"), (json{{"kind", "made_elsewhere"}, {"named", first.launcher_id().to_string()}}));
        } else {
            EXPECT_EQ(reason, "a folder that is not one of this launcher folder's profiles links into it: " +
                                  base::debug_quoted(other_config));
            EXPECT_EQ(part_of(answer, "why"),
                      (json{{"kind", "linked_from"}, {"paths", json::array({other_config.string()})}, {"more", 0}}));
        }
        EXPECT_EQ(log->count("Left the folder " + base::debug_quoted(account_folder) + " of the deleted sync pack " +
                             account_pack.to_string() + " where it is: " + reason),
                  1);
        EXPECT_FALSE(*deleter->store().get_pack(account_pack)) << "the pack left the deleting one's database";
        EXPECT_FALSE(fs::is_symlink(own_config)) << "the deleting one's profile got its copy";
        EXPECT_EQ(files_below(own_config), settings);
        EXPECT_TRUE(fs::is_symlink(other_config));
        EXPECT_TRUE(fs::exists(other_config)) << "the other's link resolves";
        EXPECT_EQ(files_below(other_config), settings) << "every file there";
        EXPECT_EQ(deleter->trashed("sync_packs"), 0u);

        if (deleting == Deleting::TheOneThatDidNotMakeIt) {
            // A pack only the first has, asked by its id: the second holds no row of it.
            const json asked = delete_pack(worlds.id);
            EXPECT_TRUE(asked.is_object()) << asked.dump();
            EXPECT_EQ(text_at(asked, "folder_left"), sync_packs::paths::pack_dir(worlds.id).string());
            EXPECT_EQ(read_file(saves / "World/level.dat"), "alpha's world");
            EXPECT_EQ(deleter->trashed("sync_packs"), 0u);
            second.restart();
            EXPECT_FALSE(*second.store().get_pack(account_pack)) << "not brought back by its next start";
            second.stop();
            first.start();
            EXPECT_TRUE(*first.store().get_pack(account_pack));
            EXPECT_TRUE(*first.store().get_pack(worlds.id));
            first.stop();
        } else {
            // Left without the first's mark: its next start leaves it to the second, whose start
            // marks it as its own; the second's later deletion then takes it, the first's
            // profile long released.
            first.restart();
            EXPECT_FALSE(*first.store().get_pack(account_pack)) << "not brought back by its next start";
            first.stop();
            second.start();
            EXPECT_EQ(identity::parse_marker(identity::read_marker(account_folder).value_or("")), second.launcher_id());
            EXPECT_TRUE(delete_pack(account_pack).is_null()) << "the folder went";
            EXPECT_FALSE(fs::exists(account_folder));
            EXPECT_FALSE(fs::is_symlink(beta_config));
            EXPECT_EQ(files_below(beta_config), settings);
            EXPECT_EQ(files_below(config), settings) << "the first's copy as it was";
            second.stop();
        }
        EXPECT_EQ(dangling_links(game / "profiles"), std::vector<fs::path>{});
        EXPECT_EQ(files_starting(game / "trash", "setting "), deleting == Deleting::TheOneThatMadeIt ? 40u : 0u)
            << "only once every profile holds its copy";
    }
}

// Moves `folder` to `disk` and leaves a link to it in its place, as a player does who moves a
// profile to another disk.
void move_and_link(const fs::path& folder, const fs::path& disk) {
    const fs::path moved = disk / folder.filename();
    fs::rename(folder, moved);
    fs::create_directory_symlink(moved, folder);
}

// Files the game writes into `folder` (through a link), by name with their bytes: five, or `count`.
std::map<std::string, std::string> game_writes(const fs::path& folder, int count = 5) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < count; ++i) {
        const std::string name = "written-" + std::to_string(i) + ".txt";
        files[name] = "played " + std::to_string(i);
        write_file(folder / name, files[name]);
    }
    return files;
}

// Where the link `link` really is: the real path of its folder joined with its name.
fs::path real_place(const fs::path& link) {
    std::error_code ec;
    const fs::path folder = fs::canonical(link.parent_path(), ec);
    return ec ? link : folder / link.filename();
}

// A second launcher folder on the game folder `game` whose database holds the account pack: it
// made one in a game folder of its own first, as a second install pointed at the first's later.
std::unique_ptr<World> second_launcher_folder(const fs::path& game) {
    auto second = std::make_unique<World>();
    auto before = second->profile("before");
    EXPECT_TRUE(SyncEngine::prepare_for_launch(before, std::nullopt));
    second->stop();
    second->name_game_folder(game);
    second->start();
    return second;
}

// Makes the folders `names` one inside the other below `top` (by descriptor: the whole path may
// be longer than a path may be) and writes `files` into the last one.
void make_deep(const fs::path& top, const std::vector<std::string>& names, const std::map<std::string, std::string>& files) {
    fs::create_directories(top);
    int dir = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    for (const auto& name : names) {
        ASSERT_EQ(::mkdirat(dir, name.c_str(), 0755), 0) << name;
        const int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(dir);
        dir = next;
        ASSERT_GE(dir, 0);
    }
    for (const auto& [name, bytes] : files) {
        const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    ::close(dir);
}

// Below `top`, `levels` folders "d" one inside the other (by descriptor: the path to the last one
// is longer than a path may be); with `link_to`, the last one gets a link "l" to it. Answers the
// text of that link as it is afterwards (empty when it is not there).
std::string deep_link(const fs::path& top, int levels, const fs::path& link_to = {}) {
    fs::create_directories(top);
    int dir = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < levels && dir >= 0; ++i) {
        if (!link_to.empty()) ::mkdirat(dir, "d", 0755);
        const int next = ::openat(dir, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(dir);
        dir = next;
    }
    if (dir < 0) return {};
    if (!link_to.empty()) {
        EXPECT_EQ(::symlinkat(link_to.c_str(), dir, "l"), 0);
    }
    std::string text(4096, '\0');
    const ssize_t n = ::readlinkat(dir, "l", text.data(), text.size());
    ::close(dir);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}

std::string joined(const std::vector<std::string>& names, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) out += (out.empty() ? "" : "/") + names[i];
    return out;
}

// Below `top`, a link whose destination lies below `into` and whose real path is longer than a
// path may be: 24 folders of 200 letters, the first 12 reached through the link `halfway` on
// `disk`; no path names the last one, and no link's text spells more than half of them. The
// files in the last folder, by name with their bytes.
std::map<std::string, std::string> link_too_far(const fs::path& into, const fs::path& disk, const fs::path& link) {
    std::vector<std::string> names;
    for (int i = 0; i < 24; ++i) names.push_back(std::string(200, static_cast<char>('a' + i)));
    std::map<std::string, std::string> files;
    for (int i = 0; i < 5; ++i) files["written-" + std::to_string(i) + ".txt"] = "played " + std::to_string(i);
    make_deep(into, names, files);
    fs::create_directory_symlink(into / joined(names, 0, 12), disk / "halfway");
    fs::create_directory_symlink(disk / "halfway" / joined(names, 12, 24), link);
    return files;
}

// What a case of the look behind linked folders laid out.
struct Planted {
    base::Uuid pack;                           // the pack the first launcher folder deletes
    std::vector<fs::path> links;               // links into it, each holding `files`
    std::map<std::string, std::string> files;  // what the game wrote through them
    // The answer's kind; empty: null, the links released; "refused": the deletion refused, naming
    // `named`, and nothing changed.
    std::string kind;
    fs::path named;                            // the link the answer names
    // The answer may name `named` by any way the look came to it (a path through a link in one
    // of the first's profiles), as long as that path leads to it.
    bool by_any_way = false;
    std::string cause;  // not_looked_through: the cause the answer gives
    // The first's own links into the pack, released whatever the answer, with what a kept copy
    // holds (by name with bytes).
    std::vector<fs::path> own;
    std::map<std::string, std::string> own_files;
    std::function<bool()>
        still_there;  // refused: whether what the deletion would have left leading nowhere is as it was
};

// The second launcher folder launches `profile`, which links its config into the account pack,
// and the game writes through the link; then the folder `moved` goes to `disk`, linked back.
Planted config_behind_a_link(World& second, const ps::Profile& profile, const fs::path& moved, const fs::path& disk) {
    EXPECT_TRUE(SyncEngine::prepare_for_launch(profile, std::nullopt));
    const fs::path config = second.instance(profile) / "config";
    EXPECT_TRUE(fs::is_symlink(config));
    Planted planted{sync_packs::account_pack::ACCOUNT_PACK_ID, {config}, game_writes(config), "linked_from", config};
    second.stop();
    move_and_link(moved, disk);
    return planted;
}

// Whose a link into the pack's folder is goes by where it really is, whichever way the look came
// to it. A profile folder that is a link (a profile moved to another disk and linked back, a
// linked "groups" folder) is looked through where it leads: a link behind it into the pack's
// folder, from a folder that is not one of this launcher folder's profiles, keeps the folder
// where it is; one of this launcher folder's own profiles, which a damaged record of links lost,
// is released. A link of another's profile (or of a folder of the profiles folder that is no
// profile of this launcher folder) stays the other's when the look comes to it through a link in
// one of this launcher folder's profiles, and so does a part of it the look could not go
// through. A link the look finds behind 40 linked folders, which no path with fewer links
// reaches, is released where it really is. A link whose destination the look cannot work out is
// named, and the folder stays. With a copy kept and with none: no link is left leading nowhere,
// and no file is only in the trash unless the player's own profile let it go.
TEST(SharedGameFolder, ADeletionLooksBehindLinkedFolders) {
    struct Case {
        const char* name;
        // With the first launcher folder (which made the account pack's folder, and whose
        // profile "alpha" holds a link into it) stopped; it is started again once this returns.
        std::function<Planted(World& first, const fs::path& game, const fs::path& disk)> plant;
    };
    const std::vector<Case> cases = {
        {"another launcher folder's profile moved to another disk, its config into the account pack",
         [&](World&, const fs::path& game, const fs::path& disk) {
             auto second = second_launcher_folder(game);
             return config_behind_a_link(*second, second->profile("delta"), game / "profiles" / "delta", disk);
         }},
        {"another launcher folder's profile moved to another disk, its shaderpacks into a pack's master",
         [&](World& first, const fs::path& game, const fs::path& disk) {
             first.start();
             const auto shaders = first.pack("Shaders", {dir_link("shaderpacks")});
             const fs::path master = first.master(shaders, "shaderpacks");
             fs::create_directories(master);
             first.stop();
             World second([&](const fs::path&) { return game; });
             auto delta = second.profile("delta");
             const fs::path shaderpacks = second.instance(delta) / "shaderpacks";
             fs::create_directory_symlink(master, shaderpacks);
             Planted planted{shaders.id, {shaderpacks}, game_writes(shaderpacks), "linked_from", shaderpacks};
             second.stop();
             move_and_link(game / "profiles" / "delta", disk);
             return planted;
         }},
        {"another launcher folder's linked groups folder, a group's config into the account pack",
         [&](World&, const fs::path& game, const fs::path& disk) {
             auto second = second_launcher_folder(game);
             auto gamma = second->profile("gamma");
             gamma.group = "Friends";
             gamma.use_shared_minecraft_folder = true;
             EXPECT_TRUE(second->state().profile_manager->update_profile(gamma.id, gamma));
             EXPECT_EQ(second->instance(gamma), game / "profiles" / "groups" / "friends");
             return config_behind_a_link(*second, gamma, game / "profiles" / "groups", disk);
         }},
        {"this launcher folder's own profile moved to another disk, the record of links damaged, its subscription lost",
         [&](World& first, const fs::path& game, const fs::path& disk) {
             first.start();
             const auto worlds = first.pack("Worlds", {dir_link("saves")});
             auto omega = first.profile("omega");
             first.subscribe(omega, {worlds.id});
             EXPECT_TRUE(SyncEngine::prepare_for_launch(omega, std::nullopt));
             const fs::path saves = first.instance(omega) / "saves";
             EXPECT_TRUE(fs::is_symlink(saves));
             Planted planted{worlds.id, {saves}, game_writes(saves), "", {}};
             // Links back up the tree: the look goes through each folder once.
             fs::create_directory_symlink(game / "profiles", first.instance(omega) / "all profiles");
             fs::create_directory_symlink(game, first.instance(omega) / "the game folder");
             // The subscription gone without a release, as a reset database has it.
             EXPECT_TRUE(first.state().profile_manager->set_profile_sync_packs(omega.id, {}));
             const fs::path record = first.state().linked_folders->path();
             first.stop();
             write_file(record, "{\"links\": [{\"link\": ");
             move_and_link(game / "profiles" / "omega", disk);
             return planted;
         }},
        {"another launcher folder's link whose destination's real path is longer than a path may be",
         [&](World& first, const fs::path& game, const fs::path& disk) {
             first.start();
             const auto deep = first.pack("Deep", {dir_link("saves")});
             const fs::path master = first.master(deep, "saves");
             first.stop();
             World second([&](const fs::path&) { return game; });
             auto delta = second.profile("delta");
             const fs::path far = second.instance(delta) / "far";
             const auto files = link_too_far(master, disk, far);
             second.stop();
             Planted planted{deep.id, {far}, files, "not_looked_through", far};
             planted.cause = "real_path_unnamed";
             return planted;
         }},
        {"this launcher folder's profile moved to another disk, through a link in it another launcher folder's profile "
         "whose config links into the account pack",
         [&](World& first, const fs::path& game, const fs::path& disk) {
             const fs::path alpha = game / "profiles" / "alpha";
             auto second = second_launcher_folder(game);
             auto beta = second->profile("beta");
             EXPECT_TRUE(SyncEngine::prepare_for_launch(beta, std::nullopt));
             const fs::path config = second->instance(beta) / "config";
             EXPECT_TRUE(fs::is_symlink(config));
             write_file(config / "beta.toml", "beta's settings");
             Planted planted{
                 sync_packs::account_pack::ACCOUNT_PACK_ID, {config}, game_writes(config), "linked_from", config, true};
             planted.files["beta.toml"] = "beta's settings";
             second->stop();
             move_and_link(alpha, disk);
             fs::create_directory_symlink(game / "profiles" / "beta", alpha / "view");
             planted.own = {disk / "alpha" / "config"};
             planted.own_files = files_below(config);
             (void)first;
             return planted;
         }},
        {"this launcher folder's plain profile, through a link in it a folder of the profiles folder that is no "
         "profile "
         "of it, holding a link into a pack's master",
         [&](World& first, const fs::path& game, const fs::path&) {
             first.start();
             const auto shaders = first.pack("Shaders", {dir_link("shaderpacks")});
             const fs::path master = first.master(shaders, "shaderpacks");
             const auto files = game_writes(master, 12);
             auto gamma = first.profile("gamma", {shaders.id});
             EXPECT_TRUE(SyncEngine::prepare_for_launch(gamma, std::nullopt));
             const fs::path own = first.instance(gamma) / "shaderpacks";
             EXPECT_TRUE(fs::is_symlink(own));
             first.stop();
             const fs::path sp = game / "profiles" / "aaa" / "sp";
             fs::create_directories(sp.parent_path());
             fs::create_directory_symlink(master, sp);
             fs::create_directory_symlink("../aaa", game / "profiles" / "gamma" / "peer_aaa");
             Planted planted{shaders.id, {sp}, files, "linked_from", sp, true};
             planted.own = {own};
             planted.own_files = files;
             return planted;
         }},
        {"through a link in this launcher folder's profile, a folder of the profiles folder that is no profile of it, "
         "holding a link the look cannot follow; the record of links damaged",
         [&](World& first, const fs::path& game, const fs::path& disk) {
             const fs::path alpha = game / "profiles" / "alpha";
             const fs::path account_folder = sync_packs::paths::pack_dir(sync_packs::account_pack::ACCOUNT_PACK_ID);
             const fs::path far = game / "profiles" / "beta" / "far";
             fs::create_directories(far.parent_path());
             const auto files = link_too_far(account_folder / "deep", disk, far);
             move_and_link(alpha, disk);
             fs::create_directory_symlink(game / "profiles" / "beta", alpha / "view");
             first.start();
             const fs::path record = first.state().linked_folders->path();
             const auto own_files = files_below(alpha / "config");
             first.stop();
             write_file(record, "{\"links\": [{\"link\": ");
             Planted planted{sync_packs::account_pack::ACCOUNT_PACK_ID, {far}, files, "not_looked_through", far, true};
             planted.cause = "real_path_unnamed";
             planted.own = {disk / "alpha" / "config"};
             planted.own_files = own_files;
             return planted;
         }},
        {"this launcher folder's link behind 40 linked folders, one inside the other",
         [&](World& first, const fs::path& game, const fs::path& disk) {
             first.start();
             const auto shaders = first.pack("Shaders", {dir_link("shaderpacks")});
             const fs::path master = first.master(shaders, "shaderpacks");
             const auto files = game_writes(master, 12);
             first.stop();
             // alpha/n1 -> d1, d1/n2 -> d2, ..., d39/n40 -> d40, which holds the link: the way
             // the look comes needs 41 links.
             fs::path holder = game / "profiles" / "alpha";
             for (int i = 1; i <= 40; ++i) {
                 const fs::path next = disk / ("d" + std::to_string(i));
                 fs::create_directories(next);
                 fs::create_directory_symlink(next, holder / ("n" + std::to_string(i)));
                 holder = next;
             }
             fs::create_directory_symlink(master, holder / "shaderpacks");
             return Planted{shaders.id, {holder / "shaderpacks"}, files, "", {}};
         }},
        {"this launcher folder's link in a folder whose real path is longer than a path may be",
         [&](World& first, const fs::path& game, const fs::path&) {
             first.start();
             const auto shaders = first.pack("Shaders", {dir_link("shaderpacks")});
             const fs::path master = first.master(shaders, "shaderpacks");
             const auto files = game_writes(master, 12);
             first.stop();
             const fs::path deep = game / "profiles" / "alpha" / "deep";
             EXPECT_EQ(deep_link(deep, 2100, master), master.string());
             Planted planted{shaders.id, {}, files, "refused", deep};
             planted.still_there = [deep, master] { return deep_link(deep, 2100) == master.string(); };
             return planted;
         }},
    };
    for (const auto& c : cases)
        for (const std::string mode : {"keep_copy", "drop"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + mode);
            const bool kept = mode == "keep_copy";
            state_test::TempDir games;
            state_test::TempDir disk;
            const fs::path game = games / "game";
            {
                World first([&](const fs::path&) { return game; });
                auto alpha = first.profile("alpha");
                ASSERT_TRUE(SyncEngine::prepare_for_launch(alpha, std::nullopt))
                    << "the first makes the account pack's folder";
                ASSERT_TRUE(fs::is_symlink(first.instance(alpha) / "config"));
                first.stop();
                const Planted planted = c.plant(first, game, disk.path());
                first.start();
                const fs::path folder = sync_packs::paths::pack_dir(planted.pack);
                if (planted.kind == "refused") {
                    auto refused = commands::sync_pack_command::delete_sync_pack(
                        json{{"params", {{"pack_id", planted.pack.to_string()}, {"detach_mode", mode}}}});
                    ASSERT_FALSE(refused);
                    const std::string message = refused.error().message();
                    EXPECT_NE(message.find("\"" + planted.named.string() + "/d/d/"), std::string::npos) << message;
                    EXPECT_NE(
                        message.find("may be or hold a link into it, and where it really is cannot be named: File "
                                     "name too long (os error 36)"),
                        std::string::npos)
                        << message;
                    EXPECT_TRUE(*first.store().get_pack(planted.pack)) << "the store as it was";
                    EXPECT_EQ(files_below(folder / "master" / "shaderpacks"), planted.files);
                    EXPECT_TRUE(planted.still_there());
                    EXPECT_EQ(first.trashed("sync_packs"), 0u);
                    first.stop();
                    EXPECT_TRUE(utils::file_utils::remove_tree(games.path()));
                    EXPECT_TRUE(utils::file_utils::remove_tree(disk.path()));
                    continue;
                }
                const json answer = delete_pack(planted.pack, mode);
                EXPECT_FALSE(*first.store().get_pack(planted.pack)) << "the pack left the first's database";
                if (planted.kind.empty()) {
                    EXPECT_TRUE(answer.is_null()) << answer.dump();
                    EXPECT_FALSE(fs::exists(folder));
                } else {
                    EXPECT_EQ(text_at(answer, "folder_left"), folder.string()) << answer.dump();
                    EXPECT_TRUE(fs::exists(folder));
                    const json why = part_of(answer, "why");
                    EXPECT_EQ(text_at(why, "kind"), planted.kind) << answer.dump();
                    const fs::path named(planted.kind == "linked_from" && part_of(why, "paths").size() == 1
                                             ? part_of(why, "paths")[0].get<std::string>()
                                             : text_at(why, "path"));
                    if (named.empty())
                        ADD_FAILURE() << "names no link: " << answer.dump();
                    else if (planted.by_any_way)
                        EXPECT_EQ(real_place(named), real_place(planted.named)) << named;
                    else
                        EXPECT_EQ(named, planted.named);
                    if (planted.kind == "linked_from") {
                        EXPECT_EQ(part_of(why, "paths"), json::array({named.string()}));
                        EXPECT_EQ(text_at(answer, "reason"),
                                  "a folder that is not one of this launcher folder's profiles links into it: " +
                                      base::debug_quoted(named));
                    } else {
                        EXPECT_EQ(text_at(why, "cause"), planted.cause);
                        EXPECT_EQ(text_at(why, "detail"), "File name too long (os error 36)");
                    }
                }
                for (const auto& link : planted.links) {
                    EXPECT_EQ(fs::is_symlink(link), !planted.kind.empty()) << link;
                    EXPECT_TRUE(fs::is_directory(link)) << "leads somewhere, or a folder: " << link;
                    std::map<std::string, std::string> there;
                    if (!planted.kind.empty() || kept)
                        for (const auto& [name, bytes] : planted.files) there[name] = read_file(link / name);
                    else
                        there = files_below(link);
                    const std::map<std::string, std::string> none;
                    EXPECT_EQ(there, !planted.kind.empty() || kept ? planted.files : none) << link;
                }
                for (const auto& own : planted.own) {
                    EXPECT_FALSE(fs::is_symlink(own)) << "released: " << own;
                    EXPECT_TRUE(fs::is_directory(own)) << own;
                    const std::map<std::string, std::string> none;
                    EXPECT_EQ(files_below(own), kept ? planted.own_files : none) << own;
                }
                for (const auto& folder_below : {game / "profiles", disk.path()})
                    EXPECT_EQ(dangling_links(folder_below), std::vector<fs::path>{});
                // Whatever the trash holds of them is where the game finds it too, or was let go.
                if (planted.kind.empty())
                    EXPECT_EQ(files_starting(game / "trash", "played "), planted.files.size());
                else
                    EXPECT_EQ(first.trashed("sync_packs"), 0u);
                first.stop();
            }
            // Trees deeper than a path may name go by descriptor.
            EXPECT_TRUE(utils::file_utils::remove_tree(games.path()));
            EXPECT_TRUE(utils::file_utils::remove_tree(disk.path()));
        }
}

// What a deletion that leaves the pack's folder answers: the reason as one sentence, and as a
// kind with its parts for the page to say in its own language. One launcher folder alone on a
// custom game folder: a hand copy of a profile is a folder that is not one of its profiles,
// whose it cannot know; the sentence says what the look saw, and names no other launcher folder.
TEST(SharedGameFolder, TheAnswerSaysWhyThePackFolderStays) {
    const base::Uuid another = *base::Uuid::parse("3f1e2d4c-5b6a-4789-8a9b-0c1d2e3f4a5b");
    struct Case {
        const char* name;
        // Lays out what keeps the folder; answers the reason and the kind's object expected
        // (reason and why empty: checked by `check`).
        std::function<std::pair<std::string, json>(World&, const fs::path& folder, const fs::path& alpha)> lay_out;
        std::function<void(const std::string& reason, const json& why)> check;
    };
    const std::vector<Case> cases = {
        {"a hand copy of a profile",
         [](World&, const fs::path&, const fs::path& alpha) -> std::pair<std::string, json> {
             const fs::path copy = alpha.parent_path() / "alpha-backup";
             fs::copy(alpha, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
             return {"a folder that is not one of this launcher folder's profiles links into it: " +
                         base::debug_quoted(copy / "saves"),
                     json{{"kind", "linked_from"}, {"paths", json::array({(copy / "saves").string()})}, {"more", 0}}};
         },
         {}},
        {"five hand copies of a profile",
         [](World&, const fs::path&, const fs::path& alpha) -> std::pair<std::string, json> {
             for (int i = 0; i < 5; ++i)
                 fs::copy(alpha, alpha.parent_path() / ("alpha-backup-" + std::to_string(i)),
                          fs::copy_options::recursive | fs::copy_options::copy_symlinks);
             return {};
         },
         [](const std::string& reason, const json& why) {
             EXPECT_TRUE(reason.starts_with("folders that are not one of this launcher folder's profiles link into it: "))
                 << reason;
             EXPECT_TRUE(reason.ends_with(" and 2 more")) << reason;
             EXPECT_EQ(why.size(), 3u) << why.dump();
             EXPECT_EQ(text_at(why, "kind"), "linked_from");
             EXPECT_EQ(part_of(why, "more"), 2);
             const json paths = part_of(why, "paths");
             ASSERT_EQ(paths.size(), 3u) << why.dump();
             for (const auto& path : paths) {
                 const fs::path link(path.get<std::string>());
                 EXPECT_EQ(link.filename(), "saves");
                 EXPECT_TRUE(link.parent_path().filename().string().starts_with("alpha-backup-")) << link;
                 EXPECT_NE(reason.find(base::debug_quoted(link)), std::string::npos) << reason;
             }
         }},
        {"no mark",
         [](World&, const fs::path& folder, const fs::path&) -> std::pair<std::string, json> {
             fs::remove(folder / std::string(identity::kMarkerName));
             return {"it carries no mark of the launcher folder that made it (made by an earlier version, or its mark "
                     "was cut short), and another launcher folder may use this custom game folder too",
                     json{{"kind", "unmarked"}}};
         },
         {}},
        {"the mark of another launcher folder",
         [&](World& world, const fs::path& folder, const fs::path&) -> std::pair<std::string, json> {
             write_file(folder / std::string(identity::kMarkerName), identity::marker_text(another));
             return {"another launcher folder made it (its mark names " + another.to_string() + ", this one is " +
                         world.launcher_id().to_string() + ")",
                     json{{"kind", "made_elsewhere"}, {"named", another.to_string()}}};
         },
         {}},
        {"its own mark, and this run has no identity",
         [](World& world, const fs::path&, const fs::path&) -> std::pair<std::string, json> {
             const base::Uuid own = world.launcher_id();
             world.restart([&] {
                 fs::remove(world.root() / "launcher_id");
                 fs::create_directories(world.root() / "launcher_id" / "inside");
             });
             return {"its mark names the launcher folder " + own.to_string() + ", and this run has no identity of its own",
                     json{{"kind", "no_identity"}, {"named", own.to_string()}}};
         },
         {}},
        {"a folder that is not a profile, which the look could not go through",
         [](World&, const fs::path&, const fs::path& alpha) -> std::pair<std::string, json> {
             for (int i = 0; i < 20; ++i) write_file(alpha.parent_path() / "notes" / ("note-" + std::to_string(i)), "a note");
             sync_packs::release::testing::set_look_limit(3);
             return {};
         },
         [](const std::string& reason, const json& why) {
             EXPECT_TRUE(reason.starts_with("it cannot be told whether folders that are not one of this launcher "
                                            "folder's profiles link into it: "))
                 << reason;
             EXPECT_EQ(why.size(), 4u) << why.dump();
             EXPECT_EQ(text_at(why, "kind"), "not_looked_through");
             EXPECT_EQ(text_at(why, "cause"), "entry_limit");
             EXPECT_EQ(part_of(why, "limit"), 3) << why.dump();
             EXPECT_NE(reason.find(base::debug_quoted(fs::path(text_at(why, "path"))) +
                                   " could not be looked through: the look for links stopped after 3 entries"),
                       std::string::npos)
                 << reason;
         }},
        // The move to the trash fails (a file where the trash's folder for packs goes: that stops
        // root too, as a read-only folder stops a player); the pack is deleted all the same.
        {"its move to the trash fails",
         [](World& world, const fs::path&, const fs::path&) -> std::pair<std::string, json> {
             const fs::path category = world.trash() / "sync_packs";
             write_file(category, "a file where the trash's folder for packs goes");
             const std::string system = category.string() + ": Not a directory (os error 20)";
             return {"it could not be moved to the trash: " + system,
                     json{{"kind", "not_moved_to_trash"}, {"detail", system}}};
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        const auto pack = world.pack("Worlds", {dir_link("saves")});
        auto alpha = world.profile("alpha", {pack.id});
        ASSERT_TRUE(SyncEngine::prepare_for_launch(alpha, std::nullopt));
        const fs::path saves = world.instance(alpha) / "saves";
        ASSERT_TRUE(fs::is_symlink(saves));
        write_file(saves / "World/level.dat", "alpha's world");
        const fs::path folder = sync_packs::paths::pack_dir(pack.id);

        const auto [reason, why] = c.lay_out(world, folder, world.instance(alpha));
        auto deleted = commands::sync_pack_command::delete_sync_pack(
            json{{"params", {{"pack_id", pack.id.to_string()}, {"detach_mode", "keep_copy"}}}});
        sync_packs::release::testing::set_look_limit(sync_packs::release::kLookLimit);
        ASSERT_TRUE(deleted) << deleted.error().message();
        const std::string text = commands::answer_text(*deleted);
        EXPECT_TRUE(text.starts_with("{\"folder_left\":")) << text;
        EXPECT_LT(text.find("\"reason\":"), text.find("\"why\":")) << text;
        const json answer = json::parse(text);
        EXPECT_EQ(text_at(answer, "folder_left"), folder.string());
        EXPECT_EQ(answer.size(), 3u) << text;
        if (c.check) {
            c.check(text_at(answer, "reason"), part_of(answer, "why"));
        } else {
            EXPECT_EQ(text_at(answer, "reason"), reason);
            EXPECT_EQ(part_of(answer, "why"), why);
        }
        EXPECT_EQ(text.find("profiles of another launcher folder"), std::string::npos) << text;
        EXPECT_FALSE(*world.store().get_pack(pack.id));
        EXPECT_EQ(read_file(folder / "master/saves/World/level.dat"), "alpha's world") << "the folder stays whole";
        EXPECT_FALSE(fs::is_symlink(saves)) << "the profile got its copy";
        EXPECT_EQ(read_file(saves / "World/level.dat"), "alpha's world");
        EXPECT_EQ(world.trashed("sync_packs"), 0u);
        EXPECT_EQ(dangling_links(world.game() / "profiles"), std::vector<fs::path>{});
    }
}

TEST(SharedGameFolder, TheStartBringsBackOrTrashesOnlyPackFoldersItCanTellAreItsOwn) {
    enum class Mark { Own, Another, None };
    struct Case {
        const char* name;
        fs::path (*game_of)(const fs::path&);
        Mark mark;
        bool files;            // a world in its master, else only empty folders
        std::string outcome;   // "back" as a pack, "trashed", or "left" as it is
    };
    const std::vector<Case> cases = {
        {"own, custom game folder", custom_game, Mark::Own, true, "back"},
        {"own empty folders, custom game folder", custom_game, Mark::Own, false, "trashed"},
        {"another's, custom game folder", custom_game, Mark::Another, true, "left"},
        {"another's empty folders, custom game folder", custom_game, Mark::Another, false, "left"},
        {"unmarked, custom game folder", custom_game, Mark::None, true, "left"},
        {"unmarked empty folders, custom game folder", custom_game, Mark::None, false, "left"},
        {"unmarked, standard game folder", standard_game, Mark::None, true, "back"},
        {"unmarked empty folders, standard game folder", standard_game, Mark::None, false, "trashed"},
        {"another's, standard game folder", standard_game, Mark::Another, true, "left"},
        {"another's empty folders, standard game folder", standard_game, Mark::Another, false, "left"},
    };
    const base::Uuid another = *base::Uuid::parse("3f1e2d4c-5b6a-4789-8a9b-0c1d2e3f4a5b");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World world(c.game_of);
        world.stop();
        const auto id = base::Uuid::new_v4();
        const fs::path folder = world.game() / "sync_packs" / id.to_string();
        if (c.files) {
            write_file(folder / "master/saves/w/level.dat", "a world");
        } else {
            fs::create_directories(folder / "master/saves");
            fs::create_directories(folder / "mods");
        }
        if (c.mark == Mark::Own) world.mark_own(folder);
        if (c.mark == Mark::Another)
            write_file(folder / std::string(identity::kMarkerName), identity::marker_text(another));

        state_test::ScopedCapture log;
        world.start();
        const auto pack = world.store().get_pack(id);
        ASSERT_TRUE(pack) << pack.error().message();
        const std::string outcome = *pack ? "back" : fs::exists(folder) ? "left" : "trashed";
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(world.trashed("sync_packs"), outcome == "trashed" ? 1u : 0u);
        EXPECT_EQ(log->count("Left the sync pack folder " + base::debug_quoted(folder)), outcome == "left" ? 1 : 0);
        if (c.files) {
            EXPECT_EQ(read_file(folder / "master/saves/w/level.dat"), "a world");
        }
        if (outcome == "left") {
            EXPECT_EQ(identity::parse_marker(identity::read_marker(folder).value_or("")),
                      c.mark == Mark::Another ? std::optional(another) : std::nullopt)
                << "its mark as it was";
        }
        if (outcome == "back") {
            EXPECT_EQ(identity::parse_marker(identity::read_marker(folder).value_or("")), world.launcher_id())
                << "brought back as this launcher folder's";
        }
    }
}

// A pack made before pack folders were marked gets the mark of the launcher folder whose
// database holds it at the next start, so that after a reset of that database its folder is
// still known as its own.
TEST(SharedGameFolder, APackFolderWithItsRecordGetsItsLauncherFoldersMarkAtStart) {
    World world;
    const auto pack = world.pack("Worlds", {dir_link("saves")});
    write_file(world.master(pack, "saves") / "w/level.dat", "a world");
    const fs::path folder = sync_packs::paths::pack_dir(pack.id);
    EXPECT_EQ(identity::parse_marker(identity::read_marker(folder).value_or("")), world.launcher_id())
        << "made with its mark";
    fs::remove(folder / std::string(identity::kMarkerName));
    world.restart();
    EXPECT_EQ(identity::parse_marker(identity::read_marker(folder).value_or("")), world.launcher_id());
    // Its record lost: the folder is this launcher folder's, so it comes back.
    ASSERT_TRUE(world.store().delete_pack(pack.id));
    ASSERT_TRUE(fs::exists(world.trash() / "sync_packs"));
    fs::remove_all(world.trash());
    write_file(world.master(pack, "saves") / "w/level.dat", "a world");
    world.mark_own(folder);
    world.restart();
    auto back = world.store().get_pack(pack.id);
    ASSERT_TRUE(back && *back);
    EXPECT_EQ((*back)->name, "Recovered pack (saves)");
}

// The database snapshots stay beside the database, in the launcher root. Those that earlier
// versions wrote into a custom game folder, and what their cut-short writes left there, are left
// as they are: another launcher folder naming that game folder may have written them. In the
// standard game folder they are the launcher's own: pruned, restored, tidied.
TEST(SharedGameFolder, EachLauncherFolderPrunesAndRestoresOnlyItsOwnSnapshots) {
    // A whole snapshot holding the profile "earlier", as an earlier version wrote one.
    fs::path earlier;
    state_test::TempDir kept;
    {
        World before;
        before.profile("earlier");
        for (const auto& e : fs::directory_iterator(state::db::snapshot_folder_of(before.root() / "meta" / "app.db")))
            if (e.path().filename().string().ends_with(".recent")) earlier = kept / e.path().filename().string();
        ASSERT_FALSE(earlier.empty());
        fs::copy_file(state::db::snapshot_folder_of(before.root() / "meta" / "app.db") / earlier.filename(), earlier);
    }
    struct Case {
        const char* name;
        fs::path (*game_of)(const fs::path&);
        std::set<std::string> restored;  // the profiles after a reset
        bool earlier_kept;                // every snapshot an earlier version wrote still there
    };
    for (const Case& c : {Case{"custom game folder", custom_game, {"own"}, true},
                          Case{"standard game folder", standard_game, {"earlier"}, false}}) {
        SCOPED_TRACE(c.name);
        World world(c.game_of);
        world.stop();
        // More than the launcher keeps, the newest a whole one.
        const fs::path old = world.game() / "backups" / "db";
        const auto now = fs::file_time_type::clock::now();
        std::vector<fs::path> placed;
        for (int i = 0; i < 12; ++i) {
            placed.push_back(old / ("app.db." + std::to_string(100 + i) + ".v0"));
            write_file(placed.back(), "x");
            fs::last_write_time(placed.back(), now - std::chrono::hours(48 - i));
        }
        placed.push_back(old / ("app.db." + std::to_string(200) + ".v0"));
        fs::copy_file(earlier, placed.back());
        fs::last_write_time(placed.back(), now + std::chrono::hours(1));
        // What a snapshot cut short left, in either folder.
        const fs::path own = state::db::snapshot_folder_of(world.root() / "meta" / "app.db");
        const std::string cut = ".app.db.300.recent.tmpAb12Cd";
        for (const auto& folder : {own, old})
            for (const char* suffix : {"", "-journal", "-wal", "-shm"}) write_file(folder / (cut + suffix), "cut");

        state_test::ScopedCapture log;
        world.start();
        for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
            EXPECT_FALSE(fs::exists(own / (cut + suffix))) << "this launcher folder's own: " << suffix;
            EXPECT_EQ(fs::exists(old / (cut + suffix)), c.earlier_kept) << suffix;
        }
        world.profile("own");
        world.state().profile_manager->snapshot_daily();
        const fs::path db = world.root() / "meta" / "app.db";
        world.restart([&] {
            state_test::destroy_header(db);  // a reset replaces only a damaged database
            ASSERT_TRUE(state::db::reset_database_at(db, nullptr, state::db::snapshot_folder_of(db)));
        });
        std::set<std::string> names = profile_names(world);
        std::erase_if(names, [](const std::string& n) { return n != "own" && n != "earlier"; });
        EXPECT_EQ(names, c.restored);
        std::size_t left = 0;
        for (const auto& p : placed) left += fs::exists(p) ? 1 : 0;
        if (c.earlier_kept) {
            EXPECT_EQ(left, placed.size());
            EXPECT_TRUE(log->has("Left 17 database snapshot file(s) in " + base::debug_quoted(old) + " as they are"));
        } else {
            EXPECT_LT(left, placed.size()) << "pruned as the launcher's own";
        }
    }
}

// A second launcher folder sharing the game folder neither restores nor prunes the first's.
TEST(SharedGameFolder, ASecondLauncherFolderNeverRestoresNorPrunesTheFirstsSnapshots) {
    state_test::TempDir games;
    const fs::path game = games / "game";
    const auto shared = [&](const fs::path&) { return game; };
    World first(shared);
    first.profile("first's");
    first.stop();
    const fs::path first_snapshots = state::db::snapshot_folder_of(first.root() / "meta" / "app.db");
    ASSERT_FALSE(files_below(first_snapshots).empty());

    World second(shared);
    second.profile("second's");
    // The first's snapshots newer than every one of the second's.
    for (const auto& e : fs::directory_iterator(first_snapshots))
        fs::last_write_time(e.path(), fs::file_time_type::clock::now() + std::chrono::hours(1));
    const auto newer = files_below(first_snapshots);
    const fs::path db = second.root() / "meta" / "app.db";
    second.restart([&] {
        state_test::destroy_header(db);  // a reset replaces only a damaged database
        ASSERT_TRUE(state::db::reset_database_at(db, nullptr, state::db::snapshot_folder_of(db)));
    });
    std::set<std::string> names = profile_names(second);
    EXPECT_TRUE(names.contains("second's"));
    EXPECT_FALSE(names.contains("first's"));
    second.stop();
    EXPECT_EQ(files_below(first_snapshots), newer) << "the first's snapshots as they were";
}

}  // namespace shared_game_folder
}  // namespace
