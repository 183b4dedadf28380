// Installation against a loopback fake serving the fixture with about 4,000 asset objects.
//  (a) a cold install_minecraft_version (Java runtime, libraries, natives, assets, client,
//      logging configuration) beside the same URLs fetched by curl through
//      xargs -P <concurrent_downloads>;
//  (b) a warm install_minecraft_version up to the launcher hand-over beside a plain stat()
//      walk over the same files.
//
//   bench_install_bench [objects]

#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "fakes/fake_server.hpp"
#include "fakes/install_fixture.hpp"
#include "minecraft/installer.hpp"
#include "state/state_manager.hpp"
#include "utils/endpoints.hpp"

namespace fs = std::filesystem;
namespace inst = minecraft::installer;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

Result<void> skip_reconcile(std::string_view step) {
    if (step == "SkinReconcile") return Err(AppError::other("not in the benchmark"));
    return {};
}

}  // namespace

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
    o.before_step = skip_reconcile;
    (void)state::State::init(nullptr, o);
    auto st = state::State::try_get();
    if (!st) {
        fprintf(stderr, "state did not start\n");
        return 1;
    }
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

    // The same files through curl.
    const fs::path list = root / "urls.txt";
    {
        std::ofstream out(list);
        const fs::path dest = root / "curl";
        auto add = [&](const std::string& url, const std::string& rel) {
            out << "-o " << (dest / rel).string() << ' ' << url << '\n';
        };
        for (const auto& [rel, body] : game.library_files) add(game.library_url(rel), "libraries/" + rel);
        add(server.url(game.kClientPath), "versions/client.jar");
        add(server.url(game.kIndexPath), "indexes/5.json");
        add(server.url(game.kLogConfigPath), "log_configs/client.xml");
        add(server.url(game.kRuntimePath), "java/java.tar.gz");
        for (const auto& [hash, content] : game.objects) add(game.object_url(hash), "objects/" + hash.substr(0, 2) + "/" + hash);
    }
    // Many files per curl process (each keeps its connection), as many processes as the
    // launcher's concurrent downloads.
    const std::size_t per_process = std::max<std::size_t>(1, (game.objects.size() + 10) / concurrency / 4);
    const std::string cmd = fmt::format("xargs -P {} -n {} curl -sf --create-dirs < '{}'", concurrency, per_process * 3,
                                        list.string());
    t0 = Clock::now();
    const int rc = std::system(cmd.c_str());
    const double curl_ms = ms_since(t0);

    printf("(a) cold install of %d objects: %.0f ms; curl via xargs -P %zu: %.0f ms (exit %d); ratio %.2fx (target <= 1.5x)\n",
           objects, cold_ms, concurrency, curl_ms, rc, cold_ms / curl_ms);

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
    double walk_ms = 1e18;
    std::size_t files = 0;
    for (int i = 0; i < 3; ++i) {
        t0 = Clock::now();
        files = 0;
        for (const auto& e : fs::recursive_directory_iterator(root / "meta")) {
            struct stat sb{};
            if (::stat(e.path().c_str(), &sb) == 0 && S_ISREG(sb.st_mode)) ++files;
        }
        walk_ms = std::min(walk_ms, ms_since(t0));
    }
    printf("(b) warm install: %.1f ms; stat() walk over %zu files: %.1f ms; ratio %.2fx (target < 1 s and <= 3x)\n", warm_ms,
           files, walk_ms, warm_ms / walk_ms);

    utils::Endpoints::reset();
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
