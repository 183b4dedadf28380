// A link a sync pack makes from an instance to its master (under the sync packs root, or an
// external master) is recorded as the launcher's own: the page file rules then admit files
// reached through it, and nothing through a link the launcher did not make.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/uuid.hpp"
#include "config/config.hpp"
#include "state/profiles/launcher_files.hpp"
#include "state/profiles/linked_folders.hpp"
#include "state/state_test_support.hpp"
#include "state/sync_packs/sync_pack_paths.hpp"
#include "sync/master_links.hpp"

namespace {

namespace fs = std::filesystem;
namespace lf = state::launcher_files;
using state_test::TempDir;

TEST(SyncMasterLinks, FilesThroughARecordedMasterLinkAndNothingElse) {
    TempDir dir;
    config::update_custom_game_dir(dir / "game");
    const auto pack = base::Uuid::new_v4();
    const fs::path master = sync_packs::paths::pack_master_dir(pack) / "config";
    const fs::path external = dir / "shared" / "screens";
    const fs::path elsewhere = dir / "elsewhere";
    const fs::path instance = dir / "game" / "profiles" / "Alpha";
    state_test::write_file(master / "a.cfg", "a");
    state_test::write_file(external / "s.png", "s");
    state_test::write_file(elsewhere / "secret.txt", "x");
    fs::create_directories(instance);
    fs::create_directory_symlink(master, instance / "config");
    fs::create_directory_symlink(external, instance / "screenshots");
    fs::create_directory_symlink(elsewhere, instance / "came_with_a_world");

    state::LinkedFolders record(dir / "linked_folders.json");
    sync_packs::master_links::remember(record, instance / "config", master);
    sync_packs::master_links::remember(record, instance / "screenshots", external);
    auto admitted = [&](const fs::path& path) {
        lf::LauncherFolders folders{dir / "game" / "profiles", dir / "logs", record.targets()};
        auto r = lf::page_path(folders, path.native());
        return r ? r->target.native() : r.error().message();
    };
    EXPECT_EQ(admitted(instance / "config" / "a.cfg"), fs::canonical(master / "a.cfg").native());
    EXPECT_EQ(admitted(instance / "screenshots" / "s.png"), fs::canonical(external / "s.png").native());
    EXPECT_NE(admitted(instance / "came_with_a_world" / "secret.txt").find("Path is outside the launcher's folders: "),
              std::string::npos);

    // Once the link is taken away and forgotten, its master is no longer reachable.
    sync_packs::master_links::forget(record, instance / "screenshots");
    fs::remove(instance / "screenshots");
    fs::create_directory_symlink(external, instance / "screenshots");  // a link the launcher did not make
    EXPECT_NE(admitted(instance / "screenshots" / "s.png").find("Path is outside the launcher's folders: "),
              std::string::npos);
    EXPECT_EQ(admitted(instance / "config" / "a.cfg"), fs::canonical(master / "a.cfg").native());
    config::update_custom_game_dir(std::nullopt);
}

}  // namespace
