// The mod steps of a warm Fabric launch: 200 cached 5 MB jars with SHA-1 (nothing to
// download), copies of all of them in the instance's "mods". Times "profile mods" (the cache
// check, one SHA-1 per jar), "resolve", the Fabric meta file (the loose jars listed and hashed)
// and "sync mods" (the copies moved to the trash) beside `xargs -P 8 sha1sum` over the same
// 400 files in the same run. The copies are hard links made again before each round, so both
// sides read the same bytes from the page cache.
//
//   bench_mod_steps_bench [jars] [MB per jar]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_files.hpp"
#include "bench_timing.hpp"
#include "config/config.hpp"
#include "minecraft/downloads/mod_downloader.hpp"
#include "minecraft/downloads/mod_resolver.hpp"
#include "minecraft/installer.hpp"
#include "utils/hash_utils.hpp"

namespace fs = std::filesystem;
namespace md = minecraft::downloads::mod_downloader;
namespace mr = minecraft::downloads::mod_resolver;
using state::profile_state::ModLoader;
using state::profile_state::ModSource;

namespace {

// A jar-shaped file: "PK" first and an end record last, random bytes between.
void write_jar(const fs::path& path, std::size_t bytes, std::uint64_t seed) {
    bench_files::write_random_file(path, bytes, seed);
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    std::fwrite("PK\x03\x04", 1, 4, f);
    std::fseek(f, -22, SEEK_END);
    const char end[22] = {'P', 'K', 5, 6};
    std::fwrite(end, 1, sizeof(end), f);
    std::fclose(f);
}

double ms_of(const std::function<void()>& run) { return bench_timing::best_seconds(run, 1) * 1000.0; }

}  // namespace

int main(int argc, char** argv) {
    const int jars = argc > 1 ? std::atoi(argv[1]) : 200;
    const std::size_t mb = argc > 2 ? static_cast<std::size_t>(std::atoi(argv[2])) : 5;
    const fs::path root = fs::temp_directory_path() / fmt::format("tdx-mod-steps-bench-{}", ::getpid());
    const fs::path meta = root / "meta", cache = meta / "mod_cache", instance = root / "instance", mods = instance / "mods";
    fs::create_directories(cache);
    fs::create_directories(mods);
    config::update_custom_game_dir(meta);

    state::profile_state::Profile profile;
    profile.name = "Bench";
    profile.loader = ModLoader::Fabric;
    profile.game_version = "1.20.1";
    for (int i = 0; i < jars; ++i) {
        const std::string name = fmt::format("mod-{:03}.jar", i);
        write_jar(cache / name, mb << 20, static_cast<std::uint64_t>(i) + 1);
        state::profile_state::Mod m;
        m.source.value = ModSource::Modrinth{fmt::format("P{}", i), "v1", name, "https://cdn.example.invalid/" + name,
                                             *utils::hash_utils::calculate_sha1_from_file(cache / name)};
        m.associated_loader = ModLoader::Fabric;
        profile.mods.push_back(std::move(m));
    }

    md::ModDownloadService service;
    service.concurrent_downloads = 5;  // the configuration's default
    service.mod_cache = cache;
    double best_profile = 1e18, best_resolve = 1e18, best_file = 1e18, best_sync = 1e18, best_ref = 1e18;
    for (int round = 0; round < 3; ++round) {
        for (const auto& e : fs::directory_iterator(cache)) fs::create_hard_link(e.path(), mods / e.path().filename());
        // The reference: every cache file and every copy hashed once, 8 at a time.
        best_ref = std::min(best_ref, ms_of([&] {
            const std::string cmd = fmt::format("cd '{}' && ls mod_cache/* ../instance/mods/* | xargs -P 8 -n 25 sha1sum > /dev/null",
                                                meta.string());
            if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "sha1sum failed\n");
        }));
        Result<void> ok;
        best_profile = std::min(best_profile, ms_of([&] { ok = service.download_mod_list_to_cache(profile.mods); }));
        if (!ok) return std::fprintf(stderr, "profile mods: %s\n", ok.error().message().c_str()), 1;
        mr::ResolvedMods resolved;
        best_resolve = std::min(best_resolve, ms_of([&] {
            resolved = *mr::resolve_target_mods(profile, {}, "1.20.1", "fabric", cache, std::nullopt, {});
        }));
        minecraft::installer::MinecraftLaunchParameters params;
        Result<minecraft::installer::LoaderDelivery> delivered;
        best_file = std::min(best_file, ms_of([&] {
            delivered = minecraft::installer::deliver_mods_to_loader(ModLoader::Fabric, meta, profile, "1.20.1", instance,
                                                                     resolved.mods, params);
        }));
        if (!delivered || !delivered->listed) return std::fprintf(stderr, "delivery failed\n"), 1;
        best_sync = std::min(best_sync, ms_of([&] { ok = md::ModDownloadService::clean_hashed_mods(delivered->listed->second, resolved.mods); }));
        if (!ok || !fs::is_empty(mods)) return std::fprintf(stderr, "sync mods left files\n"), 1;
        fs::remove_all(meta / "trash");
    }
    const double ours = best_profile + best_resolve + best_file + best_sync;
    std::printf("mod steps of a warm Fabric launch, %d jars of %zu MB, best of 3 rounds\n", jars, mb);
    std::printf("  profile mods          %8.1f ms  (cache check, one SHA-1 per jar)\n", best_profile);
    std::printf("  resolve               %8.1f ms\n", best_resolve);
    std::printf("  fabric file           %8.1f ms  (loose jars listed and hashed)\n", best_file);
    std::printf("  sync mods             %8.1f ms  (copies to the trash)\n", best_sync);
    std::printf("  all four              %8.1f ms\n", ours);
    std::printf("  xargs -P 8 sha1sum    %8.1f ms  (%d files)\n", best_ref, 2 * jars);
    std::printf("  ratio                 %8.2fx (target within 1.5x)\n", ours / best_ref);
    config::update_custom_game_dir(std::nullopt);
    fs::remove_all(root);
    return 0;
}
