// A Fabric install of a build with 40 libraries from a loopback Maven that adds 20 ms to
// every request: first cold (empty libraries folder), then warm (every jar present). Prints
// both times, the bytes written and the requests made to the Maven.
//
//   bench_loader_install_bench [concurrent downloads, default 4]

#include <stdio.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "minecraft/modloader/fabric_installer.hpp"
#include "minecraft/modloader/loader_test_support.hpp"

using Clock = std::chrono::steady_clock;
using namespace loader_test;

int main(int argc, char** argv) {
    const std::uint64_t concurrent = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 4;
    GameDir game;
    FakeServices services(std::chrono::milliseconds(20));

    std::vector<std::string> common;
    // Serves one jar under its Maven path, splitting the coordinate at its first and last colon:
    // org.example.bench:lib3:1.3 becomes /org/example/bench/lib3/1.3/lib3-1.3.jar. With hashes it
    // also appends the library's JSON entry to `common`, so these calls must come before the build
    // list is put together.
    auto serve = [&](const std::string& coordinate, bool with_hashes) {
        const auto colon1 = coordinate.find(':'), colon2 = coordinate.rfind(':');
        std::string group = coordinate.substr(0, colon1);
        for (auto& c : group)
            if (c == '.') c = '/';
        const std::string artifact = coordinate.substr(colon1 + 1, colon2 - colon1 - 1);
        const std::string version = coordinate.substr(colon2 + 1);
        // The coordinate is part of the content, so no two jars are alike and each entry carries
        // its own hashes.
        std::string bytes = make_jar(coordinate + std::string(30000, 'x'), game.dir.path() / "scratch");
        services.serve("/" + group + "/" + artifact + "/" + version + "/" + artifact + "-" + version + ".jar", bytes);
        if (!with_hashes) return;
        common.push_back(fmt::format(R"({{"name":"{}","url":"{}/","sha1":"{}","sha256":"{}","size":{}}})", coordinate,
                                     services.server.base_url(), utils::hash_utils::calculate_sha1_from_bytes(bytes),
                                     utils::hash_utils::calculate_sha256_from_bytes(bytes), bytes.size()));
    };
    // These 38 and the loader and intermediary below make the 40 libraries; the last two are
    // served but stay out of the build's own library list.
    for (int i = 0; i < 38; ++i) serve(fmt::format("org.example.bench:lib{}:1.{}", i, i), true);
    serve("net.fabricmc:fabric-loader:0.16.10", false);
    serve("net.fabricmc:intermediary:1.21.4", false);
    Build b{"0.16.10", 10};
    std::string libs;
    for (std::size_t i = 0; i < common.size(); ++i) libs += (i ? "," : "") + common[i];
    b.libraries = R"({"client":[],"common":[)" + libs + R"(],"server":[]})";
    services.serve("/v2/versions/loader/1.21.4", list_json({b}));

    state::profile_state::Profile profile;
    profile.loader = state::profile_state::ModLoader::Fabric;
    profile.loader_version = "0.16.10";
    // The callback drops each event and reports success, so delivering events adds next to nothing
    // to the times.
    const minecraft::modloader::fabric_installer::FabricInstaller installer(
        concurrent, [](state::EventPayload) -> Result<void> { return {}; });

    // Files of the libraries folder with their modification times.
    auto snapshot = [&] {
        std::map<std::filesystem::path, std::filesystem::file_time_type> out;
        std::error_code ec;
        // Without the folder the directory iterator would throw. The empty map makes every file
        // the install then creates count as written.
        if (!std::filesystem::exists(game.libraries(), ec)) return out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(game.libraries()))
            if (e.is_regular_file()) out[e.path()] = e.last_write_time();
        return out;
    };
    // The snapshot is taken and the counters are cleared before the clock starts, so the figures
    // cover this install alone and the folder walk is not timed.
    auto run = [&](const char* name) {
        const auto before = snapshot();
        services.reset_counters();
        const auto t0 = Clock::now();
        auto r = installer.install("1.21.4", profile);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (!r) {
            fmt::print(stderr, "{} install failed: {}\n", name, r.error().message());
            std::exit(1);
        }
        // Requests for the version list are counted apart and taken off the total, which leaves
        // the jar requests.
        const int meta = services.count("/v2/versions/loader/1.21.4");
        std::uint64_t bytes = 0;
        // A file counts with its full size when it is new or its modification time changed; a run
        // that rewrites nothing adds 0.
        for (const auto& [path, mtime] : snapshot()) {
            const auto it = before.find(path);
            if (it == before.end() || it->second != mtime) bytes += std::filesystem::file_size(path);
        }
        fmt::print("{:5}: {:8.1f} ms, {} jars on the class path, {} bytes written, {} Maven requests\n",
                   name, ms, r->libraries.size(), bytes, services.total() - meta);
        background_settled();
        return ms;
    };
    // The order matters: the warm run relies on the jars the cold run left in the same game
    // folder.
    const double cold = run("cold");
    const double warm = run("warm");
    fmt::print("warm/cold: {:.1f}% (concurrent downloads: {})\n", 100.0 * warm / cold, concurrent);
    return 0;
}
