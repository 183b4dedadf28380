// What the look for links costs a sync pack's deletion: the walk through every profile's
// folder for links into the pack's folder (following none, reading only links), beside `find
// -type l -printf '%l'` over the same folders in the same run; and a whole deletion of a pack no
// profile uses, which pays for that look, beside the store's deletion of such a pack alone.
//
//   bench_sync_pack_delete_bench [profiles] [entries per profile]
//
// Defaults: 100 profiles of about 3,000 entries each (mods, config, three worlds with region,
// entity and point-of-interest files, screenshots, logs, a loader's cache), every profile's
// "config" a link into one pack's master. Empty files: the walk reads no file. Each figure is
// the best of three runs on a warm cache.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_files.hpp"
#include "bench_state.hpp"
#include "bench_timing.hpp"
#include "commands/sync_pack_command.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/sync_packs/sync_pack_paths.hpp"
#include "sync/release.hpp"
#include "utils/link_search.hpp"

namespace fs = std::filesystem;
using bench_timing::best_seconds;
using bench_timing::check;

namespace {

void touch(const fs::path& path) { std::ofstream(path, std::ios::binary).flush(); }

// Files spread over the folders a played profile has, about `entries` of them.
void lay_out_profile(const fs::path& instance, int entries) {
    const auto share = [&](double part) { return std::max(1, static_cast<int>(entries * part)); };
    const auto fill = [&](const fs::path& folder, int count, const char* pattern) {
        fs::create_directories(folder);
        for (int i = 0; i < count; ++i) touch(folder / fmt::format(fmt::runtime(pattern), i));
    };
    fill(instance / "mods", share(0.05), "mod-{}.jar");
    fill(instance / "resourcepacks", share(0.01), "pack-{}.zip");
    fill(instance / "screenshots", share(0.08), "2026-01-01_{}.png");
    fill(instance / "logs", share(0.05), "2026-01-01-{}.log.gz");
    for (int d = 0; d < 10; ++d) fill(instance / ".fabric" / "processedMods" / fmt::format("d{}", d), share(0.005), "m{}.jar");
    for (int w = 0; w < 3; ++w) {
        const fs::path world = instance / "saves" / fmt::format("World {}", w);
        touch((fs::create_directories(world), world / "level.dat"));
        fill(world / "region", share(0.09), "r.{}.0.mca");
        fill(world / "entities", share(0.06), "r.{}.0.mca");
        fill(world / "poi", share(0.03), "r.{}.0.mca");
        fill(world / "data", share(0.01), "map_{}.dat");
        fill(world / "playerdata", share(0.01), "{}.dat");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int profiles = argc > 1 ? atoi(argv[1]) : 100;
    const int entries = argc > 2 ? atoi(argv[2]) : 3000;
    const fs::path root = bench_files::make_temp_dir("tdx-pack-delete-XXXXXX");
    auto st = bench_state::launcher_state(root);
    namespace model = sync_packs::model;
    using K = model::SyncTargetKind;

    // The pack every profile's "config" links into, its master holding the settings.
    auto settings = st->sync_pack_manager->create_pack("Settings", std::nullopt, std::nullopt);
    check(settings.has_value(), "create the pack");
    check(st->sync_pack_manager->upsert_target(settings->id, {base::Uuid::new_v4(), "config", true, K{K::DirLink{}}, std::nullopt})
              .has_value(),
          "store its target");
    const fs::path master = *sync_packs::paths::master_path_for(settings->id, "config");
    for (int d = 0; d < 30; ++d) {
        fs::create_directories(master / fmt::format("mod{}", d));
        for (int i = 0; i < 10; ++i) touch(master / fmt::format("mod{}", d) / fmt::format("c{}.toml", i));
    }
    const fs::path profiles_root = state::profile_state::default_profile_path();
    for (int p = 0; p < profiles; ++p) {
        state::profile_state::Profile profile;
        profile.name = fmt::format("Profile {}", p);
        profile.path = fmt::format("profile-{}", p);
        profile.game_version = "1.20.1";
        profile.loader = state::profile_state::ModLoader::Fabric;
        check(st->profile_manager->create_profile(profile).has_value(), "create a profile");
        const fs::path instance = profiles_root / profile.path;
        lay_out_profile(instance, entries);
        fs::create_directory_symlink(master, instance / "config");
    }

    const fs::path into[] = {sync_packs::paths::pack_dir(settings->id).lexically_normal()};
    utils::link_search::Search found;
    const double look = best_seconds([&] { found = utils::link_search::links_into(profiles_root, into, sync_packs::release::kLookLimit); });
    check(found.complete() && found.links.size() == static_cast<std::size_t>(profiles), "every link found");

    const std::string command = fmt::format("find '{}' -type l -printf '%l\\n' > /dev/null", profiles_root.string());
    const double find = best_seconds([&] { check(system(command.c_str()) == 0, "find"); });

    // Deleting a pack nobody uses: the command (with its look) and the store alone.
    const auto unused = [&] {
        auto made = st->sync_pack_manager->create_pack("Unused", std::nullopt, std::nullopt);
        check(made.has_value(), "create an unused pack");
        return made->id;
    };
    double command_delete = 1e9;
    double store_delete = 1e9;
    for (int round = 0; round < 3; ++round) {
        const auto a = unused();
        command_delete = std::min(command_delete, best_seconds(
                                                      [&] {
                                                          auto r = commands::sync_pack_command::delete_sync_pack(
                                                              nlohmann::json{{"params", {{"pack_id", a.to_string()}}}});
                                                          check(r.has_value() && r->is_null(), "the deletion");
                                                      },
                                                      1));
        const auto b = unused();
        store_delete = std::min(store_delete,
                                best_seconds([&] { check(st->sync_pack_manager->delete_pack(b).has_value(), "delete"); }, 1));
    }

    fmt::print("{} profiles of about {} entries ({} entries listed, {} links into the pack)\n", profiles, entries,
               found.entries, found.links.size());
    fmt::print("look for links into the pack     {:8.1f} ms\n", look * 1000);
    fmt::print("find -type l -printf '%l'        {:8.1f} ms   ratio {:.2f}\n", find * 1000, look / find);
    fmt::print("delete_sync_pack, unused pack    {:8.1f} ms\n", command_delete * 1000);
    fmt::print("store's delete_pack alone        {:8.1f} ms   the look adds {:.1f} ms\n", store_delete * 1000,
               (command_delete - store_delete) * 1000);
    bench_state::finish(st, root);
    return 0;
}
