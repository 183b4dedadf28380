// The Mod listing of a profile with hashes on and platform data off, over generated jars,
// beside `xargs -P <permits> sha1sum` over the same files in the same run.
//
//   bench_local_content_bench [files] [size-in-MB]      (defaults: 2000 files of 1 MB)
//
// For 2 and 8 permits of the I/O semaphore: a cold listing (bypass: every file hashed and its
// row rewritten), the reference, and a warm listing (every hash served by the file-hash rows).
// Prints times, files hashed and the most hashing at once. The launcher root and the files
// live in a temporary folder removed at the end.

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "bench_files.hpp"
#include "bench_timing.hpp"
#include "config/config.hpp"
#include "state/content/profile_utils.hpp"
#include "state/state_manager.hpp"

namespace fs = std::filesystem;
namespace pu = state::profile_utils;

namespace {

struct Run {
    double seconds = 0;
    std::size_t hashed = 0;
    std::size_t peak = 0;
    std::size_t items = 0;
};

Run list(const base::Uuid& id, state::CacheBehaviour behaviour) {
    pu::LoadItemsParams params;
    params.profile_id = id;
    params.content_type = pu::ContentType::Mod;
    params.calculate_hashes = true;
    params.fetch_modrinth_data = false;
    params.cache_behaviour = behaviour;
    pu::testing::HashSpy spy;
    Run run;
    run.seconds = bench_timing::best_seconds(
        [&] {
            auto items = pu::LocalContentLoader::load_items(params);
            if (!items) {
                fmt::print(stderr, "listing failed: {}\n", items.error().message());
                exit(1);
            }
            run.items = items->size();
        },
        1);
    run.hashed = spy.hashed();
    run.peak = spy.peak();
    return run;
}

double reference(const fs::path& dir, std::size_t permits) {
    const std::string cmd = fmt::format("cd '{}' && ls | xargs -P {} -n 25 sha1sum > /dev/null", dir.string(), permits);
    return bench_timing::best_seconds([&] {
        if (::system(cmd.c_str()) != 0) fmt::print(stderr, "sha1sum failed\n");
    }, 1);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
    const std::size_t mb = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1;
    std::string tmpl = (fs::temp_directory_path() / "tdx-local-content-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
        perror("mkdtemp");
        return 1;
    }
    const fs::path root = tmpl;
    const fs::path game = root / "game";
    {
        std::FILE* f = std::fopen((root / "launcher_config.json").c_str(), "w");
        std::fprintf(f, "{\"custom_game_directory\": \"%s\"}", game.c_str());
        std::fclose(f);
    }
    state::InitOptions options;
    options.root = root;
    auto state = state::State::init(nullptr, options);
    if (!state) {
        fmt::print(stderr, "State::init failed: {}\n", state.error().message());
        return 1;
    }
    state::profile_state::Profile profile;
    profile.name = "Bench";
    profile.path = "bench";
    profile.game_version = "1.20.1";
    profile.loader = state::profile_state::ModLoader::Fabric;
    const auto id = (*state)->profile_manager->create_profile(profile).value();
    const fs::path mods = (*state)->profile_manager->get_profile_instance_path(id).value() / "mods";
    fs::create_directories(mods);
    for (std::size_t i = 0; i < files; ++i)
        bench_files::write_random_file(mods / fmt::format("mod-{:05}.jar", i), mb * 1000 * 1000, i + 1);

    fmt::print("{} jars of {} MB (MB = 10^6 bytes) in {}\n", files, mb, mods.string());
    fmt::print("{:<8} {:>10} {:>10} {:>8} {:>10} {:>8} {:>9} {:>8}\n", "permits", "cold s", "sha1sum s", "ratio", "warm s",
               "warm %", "hashed", "peak");
    for (std::size_t permits : {2u, 8u}) {
        (*state)->io_semaphore = std::make_shared<utils::Semaphore>(permits);
        const Run cold = list(id, state::CacheBehaviour::Bypass);
        const double tool = reference(mods, permits);
        const Run warm = list(id, state::CacheBehaviour::StaleWhileRevalidate);
        fmt::print("{:<8} {:>10.3f} {:>10.3f} {:>8.2f} {:>10.3f} {:>7.2f}% {:>4}/{:<4} {:>8}\n", permits, cold.seconds, tool,
                   cold.seconds / tool, warm.seconds, 100.0 * warm.seconds / cold.seconds, cold.hashed, warm.hashed,
                   cold.peak);
    }
    fmt::print("targets: cold within 1.5x of sha1sum, warm hashes 0 files and takes under 5% of cold\n");

    state->reset();
    state::testing::reset_state();
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
