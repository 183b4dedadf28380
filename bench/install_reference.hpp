#pragma once
// Shared pieces of the installation and launch benchmarks: wall-clock timing, the State
// start-up without the skin reconcile, the curl reference that fetches the fixture's files
// and the plain stat() walk over installed files.

#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "error/app_error.hpp"
#include "fakes/install_fixture.hpp"
#include "state/state_manager.hpp"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Starts the State with these options, leaving out the skin reconcile (it would reach other
// services); null (with a line on stderr) when it did not start.
inline std::shared_ptr<state::State> start_state(state::InitOptions options) {
    options.before_step = [](std::string_view step) -> Result<void> {
        if (step == "SkinReconcile") return Err(AppError::other("not in the benchmark"));
        return {};
    };
    (void)state::State::init(nullptr, options);
    auto st = state::State::try_get();
    if (!st) fprintf(stderr, "state did not start\n");
    return st;
}

struct CurlRun {
    double ms = 0;
    int exit_code = 0;
};

// Every file of the fixture (libraries, client, index, logging configuration, runtime archive,
// objects) fetched by curl into `work`/curl: many files per curl process (each keeps its
// connection), `concurrency` processes at once through xargs -P.
inline CurlRun curl_reference(const install_fixture::GameFixture& game, const std::filesystem::path& work,
                              std::size_t concurrency) {
    const std::filesystem::path list = work / "urls.txt";
    {
        std::ofstream out(list);
        const std::filesystem::path dest = work / "curl";
        auto add = [&](const std::string& url, const std::string& rel) {
            out << "-o " << (dest / rel).string() << ' ' << url << '\n';
        };
        for (const auto& [rel, body] : game.library_files) add(game.library_url(rel), "libraries/" + rel);
        add(game.server.url(game.kClientPath), "versions/client.jar");
        add(game.server.url(game.kIndexPath), "indexes/5.json");
        add(game.server.url(game.kLogConfigPath), "log_configs/client.xml");
        add(game.server.url(game.kRuntimePath), "java/java.tar.gz");
        for (const auto& [hash, content] : game.objects) add(game.object_url(hash), "objects/" + hash.substr(0, 2) + "/" + hash);
    }
    concurrency = std::max<std::size_t>(1, concurrency);
    const std::size_t per_process = std::max<std::size_t>(1, (game.objects.size() + 10) / concurrency / 4);
    const std::string cmd = fmt::format("xargs -P {} -n {} curl -sf --create-dirs < '{}'", concurrency, per_process * 3,
                                        list.string());
    const auto t0 = Clock::now();
    CurlRun run;
    run.exit_code = std::system(cmd.c_str());
    run.ms = ms_since(t0);
    return run;
}

struct Walk {
    double ms = 0;
    std::size_t files = 0;
};

// stat() on every entry below the roots, counting the regular files; the best of `rounds`.
inline Walk stat_walk(const std::vector<std::filesystem::path>& roots, int rounds = 3) {
    Walk best{1e18, 0};
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        std::size_t files = 0;
        for (const auto& root : roots)
            for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
                struct stat sb{};
                if (::stat(e.path().c_str(), &sb) == 0 && S_ISREG(sb.st_mode)) ++files;
            }
        best.ms = std::min(best.ms, ms_since(t0));
        best.files = files;
    }
    return best;
}

}  // namespace bench
