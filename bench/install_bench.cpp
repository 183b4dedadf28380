// Installation from a real static file server: nginx (sendfile on), started by this
// benchmark on a loopback port, serves the fixture's files (about 4,000 asset objects,
// libraries, client, runtime archive); the version metadata comes from the loopback fake.
//  (a) cold install_minecraft_version into a fresh game-data folder, up to the started game
//      process, beside curl --parallel --parallel-max <concurrent_downloads> over the same
//      URLs; the median of the rounds of each, run in turn.
//  (b) warm Play-to-spawn: install_minecraft_version on the installed folder until the game
//      process is started (the runtime's java is a script that exits at once), beside a
//      stat() walk over the installed files; the median of the rounds of each. The step
//      flushes of the warm runs are counted (none are expected), and, with strace installed,
//      one warm run in a child under strace counts its syncfs, fsync and fdatasync calls.
//  (c) a pack of 150 mods (jars of 64-512 KiB) into an empty mod cache, as the launch's mod
//      step fetches them, beside curl --parallel over the same jars.
// The machine's load is printed with the figures.
//
//   bench_install_bench [objects] [rounds]
//   bench_install_bench --cold-once [objects]    one cold install and nothing else (for strace)
//   bench_install_bench --warm-once [objects]    a cold install, then one warm run after an
//                                                access() of a marker path (its start in strace)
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
#include "minecraft/downloads/mod_downloader.hpp"
#include "minecraft/installer.hpp"
#include "utils/download_utils.hpp"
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

// The path the warm run of --warm-once asks for first: its mark in strace's output.
constexpr const char* kWarmMark = "/.tdx-install-bench-warm-run-starts";

// One warm run in a child under strace: the flush calls after the child's mark.
void strace_warm_run(const char* self, int objects) {
    if (::access("/usr/bin/strace", X_OK) != 0) {
        printf("(b) strace is not installed: the warm run's system calls are not counted\n");
        return;
    }
    const fs::path out = fs::temp_directory_path() / fmt::format("tdx-install-bench-strace-{}.txt", ::getpid());
    const std::string cmd = fmt::format("strace -f -qq -o '{}' -e trace=access,syncfs,fsync,fdatasync,sync '{}' --warm-once {} "
                                        ">/dev/null 2>&1",
                                        out.string(), self, objects);
    if (std::system(cmd.c_str()) != 0) {
        printf("(b) the warm run under strace failed\n");
        return;
    }
    std::ifstream in(out);
    bool marked = false;
    int syncfs = 0, fsync = 0, fdatasync = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find(kWarmMark) != std::string::npos) marked = true;
        if (!marked) continue;
        if (line.find("syncfs(") != std::string::npos) ++syncfs;
        else if (line.find("fdatasync(") != std::string::npos) ++fdatasync;
        else if (line.find("fsync(") != std::string::npos) ++fsync;
    }
    std::error_code ec;
    fs::remove(out, ec);
    printf("(b) one warm run under strace: %d syncfs, %d fsync, %d fdatasync%s\n", syncfs, fsync, fdatasync,
           marked ? "" : " (mark not found)");
}

// A jar of `size` bytes: a zip header, filler, the end record.
std::string jar_of(std::size_t size, std::uint32_t seed) {
    std::string z = "PK\x03\x04";
    z.reserve(size);
    std::uint32_t x = seed * 2654435761u + 1;
    while (z.size() + 22 < size) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        z.push_back(static_cast<char>(x & 0xff));
    }
    z.append("PK\x05\x06", 4);
    z.append(18, '\0');
    return z;
}

// (c) 150 mods of a pack into an empty mod cache, beside curl over the same jars.
void mod_pack(const fs::path& docroot, const std::string& base, const fs::path& root, std::size_t concurrency, int rounds,
              FlushTimes& flushes) {
    namespace ps = state::profile_state;
    constexpr int kMods = 150;
    std::vector<ps::Mod> mods;
    std::vector<bench::FileUrl> urls;
    std::uint64_t bytes = 0;
    for (int i = 0; i < kMods; ++i) {
        const std::string name = fmt::format("mod-{:03}.jar", i);
        const std::string body = jar_of(64 * 1024 + static_cast<std::size_t>(i % 8) * 64 * 1024, static_cast<std::uint32_t>(i));
        bytes += body.size();
        write_file(docroot / "mods" / name, body);
        ps::Mod m;
        m.display_name = name;
        m.enabled = true;
        m.source.value = ps::ModSource::Modrinth{fmt::format("p{}", i), fmt::format("v{}", i), name, base + "/mods/" + name,
                                                 utils::hash_utils::calculate_sha1_from_bytes(body)};
        mods.push_back(std::move(m));
        urls.push_back({base + "/mods/" + name, "mods/" + name});
    }
    std::vector<double> ours, curl, flushed_after;
    const fs::path cache = root / "mod_cache";
    const auto before = utils::download_utils::DownloadBatch::flush_counts();
    for (int i = 0; i < rounds; ++i) {
        std::error_code ec;
        fs::remove_all(cache, ec);
        minecraft::downloads::mod_downloader::ModDownloadService service;
        service.concurrent_downloads = concurrency;
        service.mod_cache = cache;
        flushes.total_ms = 0;
        const auto t0 = Clock::now();
        if (auto r = service.download_mod_list_to_cache(mods); !r) {
            fprintf(stderr, "mod download failed: %s\n", r.error().message().c_str());
            return;
        }
        ours.push_back(ms_since(t0));
        const auto t1 = Clock::now();
        (void)utils::download_utils::DownloadBatch::wait_for_background_commits(std::chrono::minutes(2));
        flushed_after.push_back(ms_since(t1));
        curl.push_back(bench::curl_parallel(urls, root, concurrency).ms);
        printf("(c) round %d: %d mods %.0f ms (step flush %lld ms, %.0f ms of it after), curl %.0f ms\n", i + 1, kMods,
               ours.back(), flushes.total_ms.load(), flushed_after.back(), curl.back());
    }
    const auto after = utils::download_utils::DownloadBatch::flush_counts();
    printf("(c) a pack of %d mods (%.1f MB) into an empty cache: median %.0f ms; curl --parallel-max %zu over the same jars: "
           "median %.0f ms; ratio %.2fx (target <= 1.0x); the flush went on for a median %.0f ms more; %llu syncfs and %llu "
           "file fsyncs in %d rounds; load %s\n",
           kMods, static_cast<double>(bytes) / 1e6, bench::median(ours), concurrency, bench::median(curl),
           bench::median(ours) / bench::median(curl), bench::median(flushed_after), static_cast<unsigned long long>(after.filesystems - before.filesystems),
           static_cast<unsigned long long>(after.files - before.files), rounds, bench::load_average().c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool cold_once = std::erase(args, "--cold-once") > 0;
    const bool warm_once = std::erase(args, "--warm-once") > 0;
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
    double last_after_ms = 0;  // the flushes' wait after the spawn
    auto phases = [&] {
        std::string out = fmt::format("step flushes {}ms, {:.0f}ms of them after the spawn;", last_flush_ms, last_after_ms);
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
        // The steps flush in the background: waited for here, outside the figure, so that the
        // next run and the reference find the disk quiet.
        const auto t1 = Clock::now();
        if (!utils::download_utils::DownloadBatch::wait_for_background_commits(std::chrono::minutes(2)))
            fprintf(stderr, "the step flushes did not end\n");
        last_after_ms = ms_since(t1);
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
    if (warm_once) {
        if (install(root / "meta-once") < 0) return 1;
        (void)::access(kWarmMark, F_OK);  // the mark: what strace shows after it is the warm run
        const double ms = install(root / "meta-once");
        if (ms < 0) return 1;
        printf("(b) one warm run: %.1f ms\n", ms);
        return 0;
    }

    // (a) cold, in turn with curl over the same files.
    const auto urls = bench::fixture_files(game, base);
    std::vector<double> cold, curl, after_spawn;
    const fs::path meta = root / "meta";
    for (int i = 0; i < rounds; ++i) {
        std::error_code ec;
        fs::remove_all(meta, ec);
        cold.push_back(install(meta));
        if (cold.back() < 0) return 1;
        after_spawn.push_back(last_after_ms);
        const bench::CurlRun c = bench::curl_parallel(urls, root, concurrency);
        if (c.exit_code != 0) fprintf(stderr, "curl exited with %d\n", c.exit_code);
        curl.push_back(c.ms);
        printf("(a) round %d: cold install %.0f ms (%s), curl %.0f ms\n", i + 1, cold.back(), phases().c_str(), curl.back());
        fflush(stdout);
    }
    const double cold_ms = bench::median(cold), curl_ms = bench::median(curl);
    printf("(a) cold install of %d objects: median %.0f ms; curl --parallel-max %zu over the same %zu files: median %.0f ms; "
           "ratio %.2fx (target <= 1.0x); load %s\n",
           objects, cold_ms, concurrency, urls.size(), curl_ms, cold_ms / curl_ms, bench::load_average().c_str());
    // curl flushes nothing; the steps flush theirs in the background, while the game starts.
    printf("(a) the steps' flushes went on after the spawn for a median %.0f ms more\n", bench::median(after_spawn));

    // (b) warm Play-to-spawn on the installed folder, in turn with the stat() walk.
    const std::vector<fs::path> installed = {meta / "libraries", meta / "assets", meta / "versions", meta / "natives",
                                             meta / "java"};
    std::vector<double> warm, walk;
    std::size_t walked = 0;
    const auto flushes_before = utils::download_utils::DownloadBatch::flush_counts();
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
    const auto flushes_after = utils::download_utils::DownloadBatch::flush_counts();
    printf("(b) step flushes in the %d warm runs: %llu markers, %llu file or folder fsyncs, %llu syncfs\n", rounds,
           static_cast<unsigned long long>(flushes_after.markers - flushes_before.markers),
           static_cast<unsigned long long>(flushes_after.files - flushes_before.files),
           static_cast<unsigned long long>(flushes_after.filesystems - flushes_before.filesystems));
    strace_warm_run(argv[0], objects);

    // (c) a pack's mods into an empty cache, in turn with curl over the same jars.
    mod_pack(docroot, base, root, concurrency, rounds, *flushes);
    return 0;
}
