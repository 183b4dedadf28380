// A pack's deletion that keeps a copy in a profile puts the copy where the pack's link stood:
// only where that very link still stands. What the player put at its name while the copy was
// made stays there, whole and under its own name, and the deletion refuses, naming the place.
// Also: a record of releases under way that cannot be written is named in the refusal.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "base/debug_text.hpp"
#include "commands/command_args.hpp"
#include "commands/sync_pack_command.hpp"
#include "sync/releases_under_way.hpp"
#include "sync/sync_world.hpp"
#include "sync/whole_copy.hpp"
#include "utils/utf8_utils.hpp"

namespace {
namespace release_swap {

using namespace sync_test;
using state_test::read_file;
using state_test::write_file;
using json = nlohmann::json;
using sync_packs::engine::SyncEngine;

Result<json> delete_keeping_copies(const base::Uuid& id) {
    return commands::sync_pack_command::delete_sync_pack(
        json{{"params", {{"pack_id", id.to_string()}, {"detach_mode", "keep_copy"}}}});
}

// The names in the folder (no link followed).
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) out.insert(entry.path().filename().string());
    return out;
}

// The regular files below `folder` by relative path, with their bytes (no link followed).
std::map<std::string, std::string> files_in(const fs::path& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file() && !it->is_symlink())
            out[fs::relative(it->path(), folder).string()] = read_file(it->path());
    return out;
}

// A profile subscribed to a pack whose "shaderpacks" its first launch made a link into the
// pack's master, which holds two files.
struct Linked {
    ps::Profile profile;
    model::SyncPack pack;
    fs::path link;
    fs::path master;
};
Linked linked_profile(World& world) {
    Linked out;
    out.profile = world.profile("gamma");
    out.pack = world.pack("Shaders", {dir_link("shaderpacks")});
    out.master = world.master(out.pack, "shaderpacks");
    write_file(out.master / "a.zip", "shader a");
    write_file(out.master / "deep" / "b.txt", "shader b");
    world.subscribe(out.profile, {out.pack.id});
    EXPECT_TRUE(SyncEngine::prepare_for_launch(out.profile, std::nullopt));
    out.link = world.instance(out.profile) / "shaderpacks";
    EXPECT_TRUE(fs::is_symlink(out.link));
    return out;
}

struct Hooks {
    ~Hooks() {
        sync_packs::whole_copy::testing::set_before_swap({});
        sync_packs::whole_copy::testing::set_no_exchange(false);
    }
};

// The player puts a folder or a file where the link stands once the copy is whole, before it
// takes the link's place; on a file system that exchanges two entries in one step, and on one
// that cannot. The player's entry stays as it was put, nothing of theirs is left under a hidden
// name, the deletion refuses naming the place and the pack stays; once the link is back, the
// deletion's retry answers as usual and the copy stands there.
TEST(ReleaseSwap, WhatTookTheLinksPlaceDuringTheCopyStaysAndTheDeletionRefuses) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> put;  // at the link's name
        std::map<std::string, std::string> files;  // what is then there, by relative path
    };
    const std::vector<Case> cases = {
        {"a folder",
         [](const fs::path& at) {
             fs::create_directory(at);
             write_file(at / "mine.zip", "the player's shader");
         },
         {{"mine.zip", "the player's shader"}}},
        {"a file", [](const fs::path& at) { write_file(at, "the player's notes"); }, {{"", "the player's notes"}}},
    };
    for (const bool exchange : {true, false})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (exchange ? ", exchanged" : ", on a file system without exchange"));
            World world;
            Hooks hooks;
            const Linked linked = linked_profile(world);
            const fs::path profile_folder = linked.link.parent_path();
            const std::set<std::string> names = names_in(profile_folder);

            int swaps = 0;
            sync_packs::whole_copy::testing::set_no_exchange(!exchange);
            sync_packs::whole_copy::testing::set_before_swap([&](const std::string& link) {
                if (swaps++ > 0) return;
                EXPECT_EQ(fs::path(link), fs::canonical(profile_folder) / "shaderpacks");
                fs::remove(link);
                c.put(link);
            });
            auto refused = delete_keeping_copies(linked.pack.id);
            sync_packs::whole_copy::testing::set_before_swap({});
            EXPECT_EQ(swaps, 1);
            ASSERT_FALSE(refused) << "the deletion answered " << json(*refused).dump();
            const std::string text = refused.error().message();
            EXPECT_NE(text.find(utils::path_text(fs::canonical(profile_folder) / "shaderpacks") +
                                " is no longer the link that was checked: something took its place during the copy"),
                      std::string::npos)
                << text;

            ASSERT_FALSE(fs::is_symlink(linked.link));
            if (c.files.contains("")) {
                ASSERT_TRUE(fs::is_regular_file(linked.link));
                EXPECT_EQ(read_file(linked.link), c.files.at(""));
            } else {
                ASSERT_TRUE(fs::is_directory(linked.link));
                EXPECT_EQ(files_in(linked.link), c.files);
            }
            EXPECT_EQ(names_in(profile_folder), names) << "nothing under a hidden name, no copy left beside it";
            EXPECT_TRUE(*world.store().get_pack(linked.pack.id)) << "the pack stays";
            EXPECT_EQ(files_in(linked.master),
                      (std::map<std::string, std::string>{{"a.zip", "shader a"}, {"deep/b.txt", "shader b"}}));

            // The player takes theirs away and the link is back: the retry releases it.
            fs::remove_all(linked.link);
            fs::create_directory_symlink(linked.master, linked.link);
            auto retried = delete_keeping_copies(linked.pack.id);
            ASSERT_TRUE(retried) << retried.error().message();
            EXPECT_TRUE(retried->is_null()) << retried->dump();
            EXPECT_FALSE(*world.store().get_pack(linked.pack.id));
            ASSERT_FALSE(fs::is_symlink(linked.link));
            EXPECT_EQ(files_in(linked.link),
                      (std::map<std::string, std::string>{{"a.zip", "shader a"}, {"deep/b.txt", "shader b"}}));
            EXPECT_EQ(names_in(profile_folder), names);
        }
}

// A folder where the record of releases under way should be: a release by a copy cannot write
// its entry down, so the deletion refuses, naming the record and its path, before anything is
// released. With the record's place free again, the retry releases the link.
TEST(ReleaseSwap, ARecordOfReleasesThatCannotBeWrittenIsNamed) {
    World world;
    const Linked linked = linked_profile(world);
    // The profile lets go of the pack leaving its link: the deletion releases the link itself.
    ASSERT_TRUE(
        commands::sync_pack_command::set_profile_sync_packs(json{{"params",
                                                                  {{"profile_id", linked.profile.id.to_string()},
                                                                   {"pack_ids", json::array()},
                                                                   {"detach_mode", "leave_link"}}}}));
    ASSERT_TRUE(fs::is_symlink(linked.link));
    const fs::path profile_folder = linked.link.parent_path();
    const std::set<std::string> names = names_in(profile_folder);
    const fs::path record = sync_packs::releases_under_way::file();
    write_file(record / "inside", "not the record");

    auto refused = delete_keeping_copies(linked.pack.id);
    ASSERT_FALSE(refused) << "the deletion answered " << json(*refused).dump();
    const std::string text = refused.error().message();
    EXPECT_NE(text.find("the record of releases under way " + base::debug_quoted(utils::path_text(record)) +
                        " could not be written: Is a directory (os error 21)"),
              std::string::npos)
        << text;
    EXPECT_TRUE(fs::is_symlink(linked.link)) << "nothing released";
    EXPECT_EQ(names_in(profile_folder), names);
    EXPECT_TRUE(*world.store().get_pack(linked.pack.id));

    fs::remove_all(record);
    auto retried = delete_keeping_copies(linked.pack.id);
    ASSERT_TRUE(retried) << retried.error().message();
    EXPECT_FALSE(fs::is_symlink(linked.link));
    EXPECT_EQ(read_file(linked.link / "deep" / "b.txt"), "shader b");
    EXPECT_FALSE(fs::exists(record)) << "the release was crossed out";
}

}  // namespace release_swap
}  // namespace
