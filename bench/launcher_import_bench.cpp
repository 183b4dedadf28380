// The import of another launcher's instance beside `cp -r` of the same game folder, in the
// same run.
//
//   bench_launcher_import_bench [small-files] [large-file-MB] [large-files] [rounds]
//
// A Prism Launcher folder is written to the temporary folder with one instance whose game
// folder holds 50,000 files of 1 to 20 KB (config, resource packs, world regions) and three
// files of 500 MB by default, read once to warm the page cache, then imported (mods off, so no
// platform is asked) and copied by `cp -r` into fresh folders, best of the rounds each. Prints
// wall time, MB/s and the copy's progress events per second. Figures only: nothing fails.

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_files.hpp"

#include "bench_timing.hpp"
#include "fakes/recording_sink.hpp"
#include "fakes/task_progress.hpp"
#include "state/launcher_import/pipeline.hpp"
#include "state/state_manager.hpp"

namespace fs = std::filesystem;
namespace li = state::launcher_import;
using Clock = std::chrono::steady_clock;

namespace {

// The Prism Launcher folder; answers the instance folder.
fs::path make_instance(const fs::path& root, int small_files, std::uint64_t large_mb, int large_files) {
    fs::create_directories(root);
    std::ofstream(root / "prismlauncher.cfg") << "InstanceDir=instances\n";
    const fs::path inst = root / "instances" / "Bench";
    fs::create_directories(inst);
    std::ofstream(inst / "instance.cfg") << "name=Bench\n";
    std::ofstream(inst / "mmc-pack.json") << R"({"components":[{"uid":"net.minecraft","version":"1.20.1"}]})";
    const fs::path game = inst / "minecraft";
    const char* folders[] = {"config", "config/sub", "resourcepacks/pack/assets", "saves/World/region",
                             "saves/World/data", "shaderpacks/s", "defaultconfigs"};
    for (const char* f : folders) fs::create_directories(game / f);
    for (int i = 0; i < small_files; ++i) {
        const std::size_t size = 1024 * (1 + static_cast<std::size_t>(i % 20));  // 1-20 KB
        bench_files::write_random_file(game / folders[i % 7] / fmt::format("f{}.dat", i), size, static_cast<std::uint64_t>(i));
    }
    fs::create_directories(game / "saves" / "Big" / "region");
    for (int i = 0; i < large_files; ++i)
        bench_files::write_random_file(game / "saves" / "Big" / "region" / fmt::format("r.{}.mca", i),
                                       static_cast<std::size_t>(large_mb << 20), 1000000u + static_cast<std::uint64_t>(i));
    return inst;
}

}  // namespace

int main(int argc, char** argv) {
    const int small_files = argc > 1 ? std::atoi(argv[1]) : 50'000;
    const std::uint64_t large_mb = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 500;
    const int large_files = argc > 3 ? std::atoi(argv[3]) : 3;
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 3;

    const fs::path root = bench_files::make_temp_dir("tdx-import-bench-XXXXXX");
    fmt::print("writing {} files of 1-20 KB and {} of {} MB...\n", small_files, large_files, large_mb);
    const fs::path launcher_dir = root / "Prism";
    const fs::path inst = make_instance(launcher_dir, small_files, large_mb, large_files);
    const double mb = static_cast<double>(bench_files::read_all(inst / "minecraft")) / (1 << 20);

    const fs::path home = root / "launcher";
    fs::create_directories(home);
    std::ofstream(home / "launcher_config.json") << "{\"custom_game_directory\": \"" << (home / "game").string() << "\"}";
    auto sink = std::make_shared<fakes::RecordingSink>();
    state::InitOptions options;
    options.root = home;
    options.event_sink = sink;
    auto shared = state::State::init(nullptr, options);
    bench_timing::check(shared.has_value(), "State::init");

    li::ImportRequest request;
    request.launcher = li::ExternalLauncher::PrismLauncher;
    request.root = launcher_dir;
    request.instance_dir = inst;
    request.selection.mods = false;

    double ours = 1e9;
    double events_per_second = 0;
    std::size_t events_seen = 0;
    for (int i = 0; i < rounds; ++i) {
        sink->clear();
        request.event_id = base::Uuid::new_v4();
        ::sync();
        const auto t0 = Clock::now();
        auto id = li::import_instance(**shared, request);
        const double took = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!id) fmt::print(stderr, "import: {}\n", id.error().message());
        bench_timing::check(id.has_value(), "import");
        std::size_t copying = 0;
        for (const auto& [value, message] : fakes::task_progress(*sink))
            if (message == "Copying instance files...") ++copying;
        if (took < ours) {
            ours = took;
            events_seen = copying;
            events_per_second = static_cast<double>(copying) / took;
        }
        fs::remove_all(home / "game" / "profiles" / (*shared)->profile_manager->get_profile(*id)->path);
    }
    const fs::path target = root / "cp-target";
    double cp = 1e9;
    for (int i = 0; i < rounds; ++i) {
        fs::remove_all(target);
        ::sync();
        const auto t0 = Clock::now();
        const std::string cmd = fmt::format("cp -r '{}' '{}'", (inst / "minecraft").string(), target.string());
        if (std::system(cmd.c_str()) != 0) fmt::print("cp failed\n");
        cp = std::min(cp, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    fmt::print("instance import {:8.1f} MB  launcher {:7.3f} s ({:7.1f} MB/s, {} copy events, {:.1f}/s)   "
               "cp -r {:7.3f} s ({:7.1f} MB/s)   ratio {:.2f}x\n",
               mb, ours, mb / ours, events_seen, events_per_second, cp, mb / cp, ours / cp);
    shared->reset();  // the State goes before its folder
    fs::remove_all(root);
    return 0;
}
