// A "keep a copy" release of a linked folder holding a big tree (the profile's link replaced by
// a whole copy of the master), beside `cp -a` of the same tree in the same run.
//
//   bench_sync_release_bench [folders] [files per folder] [file KiB]
//
// Defaults: 200 folders (nested 4 deep in groups) of 50 files of 4 KiB: 10,000 files, 40 MiB.
// Each figure is the best of three runs; the copy is removed and the link made again between
// runs, outside the timing.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "base/uuid.hpp"
#include "bench_files.hpp"
#include "bench_state.hpp"
#include "bench_timing.hpp"
#include "state/sync_packs/sync_pack_paths.hpp"
#include "state/sync_packs/sync_pack_state.hpp"
#include "sync/engine.hpp"

namespace fs = std::filesystem;
namespace model = sync_packs::model;
using bench_timing::best_seconds;
using bench_timing::check;

int main(int argc, char** argv) {
    const int folders = argc > 1 ? atoi(argv[1]) : 200;
    const int files = argc > 2 ? atoi(argv[2]) : 50;
    const int kib = argc > 3 ? atoi(argv[3]) : 4;
    const fs::path root = bench_files::make_temp_dir("tdx-sync-release-XXXXXX");
    auto st = bench_state::launcher_state(root);
    using K = model::SyncTargetKind;
    const auto player =
        bench_state::pack_with_player(*st, "Worlds", {base::Uuid::new_v4(), "saves", true, K{K::DirLink{}}, std::nullopt});
    const fs::path& instance = player.instance;
    const fs::path master = *sync_packs::paths::master_path_for(player.pack_id, "saves");

    const std::string data(static_cast<std::size_t>(kib) * 1024, 'w');
    for (int f = 0; f < folders; ++f) {
        const fs::path dir = master / fmt::format("world{}", f / 16) / fmt::format("region{}", f % 16 / 4) /
                             fmt::format("r{}", f % 4) / fmt::format("d{}", f);
        fs::create_directories(dir);
        for (int i = 0; i < files; ++i) std::ofstream(dir / fmt::format("c{}.mca", i), std::ios::binary) << data;
    }

    const auto relink = [&] {
        std::error_code ec;
        fs::remove_all(instance / "saves", ec);
        check(sync_packs::engine::SyncEngine::prepare_for_launch(player.profile, std::nullopt).has_value(), "link");
        check(fs::is_symlink(instance / "saves"), "the profile's folder is a link");
    };
    double release = 1e9;
    for (int round = 0; round < 3; ++round) {
        relink();
        release = std::min(release, best_seconds(
                                        [&] {
                                            auto r = sync_packs::engine::SyncEngine::detach_pack_from_profile(
                                                player.profile.id, player.pack_id, model::DetachMode::KeepCopy);
                                            check(r.has_value(), "release");
                                        },
                                        1));
        check(fs::is_directory(instance / "saves") && !fs::is_symlink(instance / "saves"), "a real folder came back");
    }

    const fs::path copy = root / "reference-copy";
    const std::string command = fmt::format("cp -a '{}' '{}'", master.string(), copy.string());
    double reference = 1e9;
    for (int round = 0; round < 3; ++round) {
        std::error_code ec;
        fs::remove_all(copy, ec);
        reference = std::min(reference, best_seconds([&] { check(system(command.c_str()) == 0, "cp -a"); }, 1));
    }

    fmt::print("{} folders x {} files of {} KiB ({} files)\n", folders, files, kib, folders * files);
    fmt::print("kept-copy release            {:8.2f} ms\n", release * 1000);
    fmt::print("reference: cp -a             {:8.2f} ms\n", reference * 1000);
    fmt::print("ratio {:.2f}x\n", release / reference);

    bench_state::finish(st, root);
    return 0;
}
