// Installation against a loopback fake serving the fixture with about 4,000 asset objects.
//  (a) a cold install_minecraft_version (Java runtime, libraries, natives, assets, client,
//      logging configuration) beside the same URLs fetched by curl through
//      xargs -P <concurrent_downloads>;
//  (b) a warm install_minecraft_version up to the launcher hand-over beside a plain stat()
//      walk over the same files.
//
//   bench_install_bench [objects]

#include <stdio.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "fakes/fake_server.hpp"
#include "fakes/install_fixture.hpp"
#include "install_reference.hpp"
#include "minecraft/installer.hpp"
#include "utils/endpoints.hpp"

namespace fs = std::filesystem;
namespace inst = minecraft::installer;
using bench::Clock;
using bench::ms_since;

int main(int argc, char** argv) {
    const int objects = argc > 1 ? std::atoi(argv[1]) : 4000;
    const fs::path root = fs::temp_directory_path() / fmt::format("tdx-install-bench-{}", ::getpid());
    fs::create_directories(root);

    fakes::FakeServer server;
    install_fixture::GameFixture game(server, objects);
    game.use_endpoints();
    game.serve();

    state::InitOptions o;
    o.root = root / "launcher";
    auto st = bench::start_state(o);
    if (!st) return 1;
    const std::size_t concurrency = st->config_manager->get_config().concurrent_downloads;

    state::profile_state::Profile profile;
    profile.name = "Bench";
    profile.path = "bench";
    inst::InstallEnvironment env;
    env.state = st;
    env.meta_dir = root / "meta";
    env.java_dir = root / "meta" / "java";
    env.minecraft_dir = root / "no-home" / ".minecraft";
    env.get_profile = [&](const utils::Uuid&) -> Result<inst::Profile> { return profile; };
    env.instance_path = [&](const inst::Profile& p) -> Result<fs::path> { return root / "profiles" / p.path; };
    env.launch = [](const inst::MinecraftLauncher&, const minecraft::dto::PistonMeta&, inst::MinecraftLaunchParameters,
                    const inst::Profile&) -> Result<void> { return {}; };
    inst::InstallRequest req;
    req.version_id = game.version_id;
    req.modloader = "vanilla";
    req.profile = profile;

    // (a) cold
    auto t0 = Clock::now();
    auto cold = inst::install_minecraft_version(req, env);
    const double cold_ms = ms_since(t0);
    if (!cold) {
        fprintf(stderr, "cold install failed: %s\n", cold.error().message().c_str());
        return 1;
    }

    printf("(a) cold install of %d objects: %.0f ms\n", objects, cold_ms);
    fflush(stdout);

    // The same files through curl, as many processes as the launcher's concurrent downloads.
    const bench::CurlRun curl = bench::curl_reference(game, root, concurrency);
    printf("(a) cold install of %d objects: %.0f ms; curl via xargs -P %zu: %.0f ms (exit %d); ratio %.2fx (target <= 1.5x)\n",
           objects, cold_ms, concurrency, curl.ms, curl.exit_code, cold_ms / curl.ms);

    // (b) warm
    double warm_ms = 1e18;
    for (int i = 0; i < 3; ++i) {
        t0 = Clock::now();
        auto warm = inst::install_minecraft_version(req, env);
        warm_ms = std::min(warm_ms, ms_since(t0));
        if (!warm) {
            fprintf(stderr, "warm install failed: %s\n", warm.error().message().c_str());
            return 1;
        }
    }
    const bench::Walk walk = bench::stat_walk({root / "meta"});
    printf("(b) warm install: %.1f ms; stat() walk over %zu files: %.1f ms; ratio %.2fx (target < 1 s and <= 3x)\n", warm_ms,
           walk.files, walk.ms, warm_ms / walk.ms);

    utils::Endpoints::reset();
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
