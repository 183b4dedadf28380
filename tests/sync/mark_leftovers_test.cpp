// What a pack folder's mark write left when it was killed before its rename: the start takes
// the writer's temporary, named after the mark, from every pack folder of the game folder it
// holds the lock of (this launcher folder's, another's, one it cannot tell), and nothing else.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/launcher_identity.hpp"
#include "sync/sync_world.hpp"

namespace {
namespace mark_leftovers {

using namespace sync_test;
using state_test::read_file;
using state_test::write_file;
namespace identity = state::launcher_identity;

TEST(MarkLeftovers, TheStartRemovesTheMarksTemporariesFromEveryPackFolderAndNothingElse) {
    World world;
    const auto own = world.pack("Worlds", {dir_link("saves")});
    write_file(world.master(own, "saves") / "w/level.dat", "a world");
    world.stop();

    const fs::path packs = sync_packs::paths::sync_packs_root();
    const fs::path own_folder = sync_packs::paths::pack_dir(own.id);
    // Another launcher folder's pack, and one of an earlier version without a mark.
    const fs::path another = packs / base::Uuid::new_v4().to_string();
    write_file(another / "master/config/a.txt", "another's");
    write_file(another / std::string(identity::kMarkerName),
               identity::marker_text(*base::Uuid::parse("3f1e2d4c-5b6a-4789-8a9b-0c1d2e3f4a5b")));
    const fs::path unmarked = packs / base::Uuid::new_v4().to_string();
    write_file(unmarked / "master/config/b.txt", "unmarked");
    // A pack folder's name for a link to a folder elsewhere: never followed.
    state_test::TempDir outside;
    const fs::path linked = packs / base::Uuid::new_v4().to_string();
    fs::create_directory_symlink(outside.path(), linked);

    // The mark's temporary, cut after its content or before it.
    const std::string marker(identity::kMarkerName);
    const std::vector<fs::path> leftovers = {
        own_folder / ("." + marker + ".tmpAb12Cd"),
        another / ("." + marker + ".tmpZz99zZ"),
        unmarked / ("." + marker + ".tmp000000"),
    };
    for (const auto& f : leftovers) write_file(f, f == leftovers[2] ? "" : "3f1e2d4c-5b6a");
    const std::vector<fs::path> stay = {
        own_folder / "master/saves" / ("." + marker + ".tmpAb12Cd"),  // not in the pack's own folder
        own_folder / ("." + marker + ".tmpAb12C"),                     // five characters
        own_folder / ".notes.txt.tmpAb12Cd",                           // no mark's
        own_folder / (marker + ".tmpAb12Cd"),                          // not hidden
        outside.path() / ("." + marker + ".tmpAb12Cd"),                // behind a link
    };
    for (const auto& f : stay) write_file(f, "the player's");

    world.start();
    for (const auto& f : leftovers) EXPECT_FALSE(fs::exists(f)) << f;
    for (const auto& f : stay) EXPECT_EQ(read_file(f), "the player's") << f;
    EXPECT_EQ(identity::parse_marker(identity::read_marker(own_folder).value_or("")), world.launcher_id());
    EXPECT_EQ(read_file(another / "master/config/a.txt"), "another's");
    EXPECT_EQ(read_file(unmarked / "master/config/b.txt"), "unmarked");
    EXPECT_TRUE(fs::is_symlink(linked));
}

}  // namespace mark_leftovers
}  // namespace
