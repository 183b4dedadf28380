// Installation from a real static file server: nginx (sendfile on), started by this
// benchmark on a loopback port, serves the fixture's files (about 4,000 asset objects,
// libraries, client, runtime archive); the version metadata comes from the loopback fake.
//  (a) cold install_minecraft_version into a fresh game-data folder, up to the started game
//      process, beside curl --parallel --parallel-max <concurrent_downloads> over the same
//      URLs; the median of the rounds of each, run in turn.
//  (b) warm Play-to-spawn: install_minecraft_version on the installed folder until the game
//      process is started (the runtime's java is a script that exits at once), beside a
//      stat() walk over the installed files; the median of the rounds of each.
// The machine's load is printed with the figures.
//
//   bench_install_bench [objects] [rounds]
//   bench_install_bench --cold-once [objects]    one cold install and nothing else (for strace)
//
// Without nginx it says how to install it and exits 0.

#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_server.hpp"
#include "fakes/install_fixture.hpp"
#include "install_reference.hpp"
#include "minecraft/installer.hpp"
#include "tandel_logging/log.hpp"
#include "utils/endpoints.hpp"
#include "utils/hash_utils.hpp"

extern char** environ;

namespace fs = std::filesystem;
namespace inst = minecraft::installer;
using bench::Clock;
using bench::ms_since;

namespace {

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every "url" of the version JSON moved from the fake's base to `base`.
void rebase_urls(nlohmann::json& j, const std::string& from, const std::string& to) {
    if (j.is_object()) {
        for (auto& [key, value] : j.items()) {
            if (key == "url" && value.is_string() && value.get<std::string>().starts_with(from))
                value = to + value.get<std::string>().substr(from.size());
            else
                rebase_urls(value, from, to);
        }
    } else if (j.is_array()) {
        for (auto& v : j) rebase_urls(v, from, to);
    }
}

// Adds up the step flushes the downloader reports ("Flushed the files in <folder> (<n>ms)").
class FlushTimes : public tandel_logging::Logger {
public:
    bool enabled(tandel_logging::Level, std::string_view target) const override {
        return target == "utils::download_utils";
    }
    void log(const tandel_logging::Record& r) override {
        const std::string_view m = r.message;
        if (!m.starts_with("Flushed the files in ")) return;
        const auto open = m.rfind('(');
        if (open != std::string_view::npos) total_ms += std::atoll(std::string(m.substr(open + 1)).c_str());
    }
    std::atomic<long long> total_ms{0};
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool cold_once = std::erase(args, "--cold-once") > 0;
    const int objects = args.size() > 0 ? std::atoi(args[0].c_str()) : 4000;
    const int rounds = args.size() > 1 ? std::max(1, std::atoi(args[1].c_str())) : 5;

    auto flushes = std::make_shared<FlushTimes>();
    tandel_logging::set_max_level(tandel_logging::Level::Debug);
    tandel_logging::set_logger(flushes);

    const auto nginx = bench::StaticServer::find_nginx();
    if (!nginx) {
        printf("install_bench skipped: it needs nginx as a real static file server. "
               "Install it with: apt-get install nginx-light (scripts/setup does).\n");
        return 0;
    }
    const fs::path root = fs::temp_directory_path() / fmt::format("tdx-install-bench-{}", ::getpid());
    fs::create_directories(root);
    struct Cleanup {
        fs::path root;
        ~Cleanup() {
            utils::Endpoints::reset();
            std::error_code ec;
            fs::remove_all(root, ec);
        }
    } cleanup{root};

    fakes::FakeServer server;
    install_fixture::GameFixture game(server, objects);
    game.runtime_tgz = bench::instant_runtime();
    game.serve();

    // The files as the fake would serve them, laid out for nginx.
    const fs::path docroot = root / "www";
    for (const auto& [rel, body] : game.library_files) write_file(docroot / "libraries" / rel, body);
    // The fixture's paths start with "/": joined as text, they stay below the document root.
    auto below = [&](std::string_view url_path) { return fs::path(docroot.string() + std::string(url_path)); };
    write_file(below(game.kClientPath), game.client_jar);
    write_file(below(game.kIndexPath), game.index_json);
    write_file(below(game.kLogConfigPath), game.log_config);
    write_file(below(game.kRuntimePath), game.runtime_tgz);
    for (const auto& [hash, content] : game.objects) write_file(docroot / "resources" / hash.substr(0, 2) / hash, content);
    auto files = bench::StaticServer::start(*nginx, docroot, root / "nginx");
    if (!files) return 1;
    const std::string base = files->base_url();

    // Metadata from the fake, every file from nginx.
    game.zulu_answer = nlohmann::json{{"url", base + game.kRuntimePath},
                                      {"sha256_hash", utils::hash_utils::calculate_sha256_from_bytes(game.runtime_tgz)}}
                           .dump();
    game.serve();
    rebase_urls(game.version_json, server.base_url(), base);
    server.route("GET", game.meta_path(game.version_id), fakes::Response::json(game.version_json.dump()));
    game.use_endpoints();
    utils::Endpoints::set("mojang_libraries", base + "/libraries");
    utils::Endpoints::set("mojang_resources", base + "/resources");

    state::InitOptions o;
    o.root = root / "launcher";
    auto st = bench::start_state(o);
    if (!st) return 1;
    const std::size_t concurrency = st->config_manager->get_config().concurrent_downloads;

    state::profile_state::Profile profile;
    profile.name = "Bench";
    profile.path = "bench";
    std::vector<pid_t> games;
    auto env_for = [&](const fs::path& meta) {
        inst::InstallEnvironment env;
        env.state = st;
        env.meta_dir = meta;
        env.java_dir = meta / "java";
        env.minecraft_dir = root / "no-home" / ".minecraft";
        env.get_profile = [&](const base::Uuid&) -> Result<inst::Profile> { return profile; };
        env.instance_path = [&](const inst::Profile& p) -> Result<fs::path> { return root / "profiles" / p.path; };
        // The hand-over ends with the game process started.
        env.launch = [&](const inst::MinecraftLauncher& launcher, const minecraft::dto::PistonMeta&,
                         inst::MinecraftLaunchParameters, const inst::Profile&) -> Result<void> {
            std::string java = launcher.java_path.string();
            char* child_argv[] = {java.data(), nullptr};
            pid_t pid = 0;
            if (::posix_spawn(&pid, java.c_str(), nullptr, nullptr, child_argv, environ) != 0)
                return Err(AppError::other("the game did not start"));
            games.push_back(pid);
            return {};
        };
        return env;
    };
    auto reap = [&] {
        for (pid_t pid : games) {
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        games.clear();
    };
    inst::InstallRequest req;
    req.version_id = game.version_id;
    req.modloader = "vanilla";
    req.profile = profile;
    // Where the last run spent its time, by step.
    std::shared_ptr<inst::LaunchSummary> summary;
    long long last_flush_ms = 0;
    auto phases = [&] {
        std::string out = fmt::format("step flushes {}ms;", last_flush_ms);
        for (const auto& [name, ms] : summary->phases()) out += fmt::format(" {} {}ms", name, ms);
        return out;
    };
    auto install = [&](const fs::path& meta) -> double {
        auto env = env_for(meta);
        summary = std::make_shared<inst::LaunchSummary>();
        flushes->total_ms = 0;
        env.summary = summary;
        const auto t0 = Clock::now();
        auto r = inst::install_minecraft_version(req, env);
        const double ms = ms_since(t0);
        last_flush_ms = flushes->total_ms.load();
        reap();
        if (!r) {
            fprintf(stderr, "install failed: %s\n", r.error().message().c_str());
            return -1.0;
        }
        return ms;
    };

    printf("install_bench: %d objects, %zu concurrent downloads, nginx at %s, load %s\n", objects, concurrency, base.c_str(),
           bench::load_average().c_str());
    if (cold_once) {
        const double ms = install(root / "meta-once");
        if (ms < 0) return 1;
        printf("(a) one cold install: %.0f ms\n", ms);
        return 0;
    }

    // (a) cold, in turn with curl over the same files.
    const auto urls = bench::fixture_files(game, base);
    std::vector<double> cold, curl, unflushed;
    const fs::path meta = root / "meta";
    for (int i = 0; i < rounds; ++i) {
        std::error_code ec;
        fs::remove_all(meta, ec);
        cold.push_back(install(meta));
        if (cold.back() < 0) return 1;
        unflushed.push_back(cold.back() - static_cast<double>(last_flush_ms));
        const bench::CurlRun c = bench::curl_parallel(urls, root, concurrency);
        if (c.exit_code != 0) fprintf(stderr, "curl exited with %d\n", c.exit_code);
        curl.push_back(c.ms);
        printf("(a) round %d: cold install %.0f ms (%s), curl %.0f ms\n", i + 1, cold.back(), phases().c_str(), curl.back());
        fflush(stdout);
    }
    const double cold_ms = bench::median(cold), curl_ms = bench::median(curl);
    printf("(a) cold install of %d objects: median %.0f ms; curl --parallel-max %zu over the same %zu files: median %.0f ms; "
           "ratio %.2fx (target <= 1.2x); load %s\n",
           objects, cold_ms, concurrency, urls.size(), curl_ms, cold_ms / curl_ms, bench::load_average().c_str());
    // curl flushes nothing: the same figure without the steps' flushes (syncfs of the disk,
    // whose cost here depends on what else the machine has written).
    printf("(a) cold install without its step flushes: median %.0f ms; ratio %.2fx\n", bench::median(unflushed),
           bench::median(unflushed) / curl_ms);

    // (b) warm Play-to-spawn on the installed folder, in turn with the stat() walk.
    const std::vector<fs::path> installed = {meta / "libraries", meta / "assets", meta / "versions", meta / "natives",
                                             meta / "java"};
    std::vector<double> warm, walk;
    std::size_t walked = 0;
    for (int i = 0; i < rounds; ++i) {
        warm.push_back(install(meta));
        if (warm.back() < 0) return 1;
        const bench::Walk w = bench::stat_walk(installed, 1);
        walk.push_back(w.ms);
        walked = w.files;
        printf("(b) round %d: Play-to-spawn %.1f ms (%s), stat() walk %.1f ms\n", i + 1, warm.back(), phases().c_str(),
               walk.back());
    }
    const double warm_ms = bench::median(warm), walk_ms = bench::median(walk);
    printf("(b) warm Play-to-spawn: median %.1f ms; stat() walk over %zu files: median %.1f ms; ratio %.2fx (target <= 2x); "
           "load %s\n",
           warm_ms, walked, walk_ms, warm_ms / walk_ms, bench::load_average().c_str());
    return 0;
}
