// The named layout of an old asset index (`download_assets_with_progress` with the store and the
// index already in place, so only the layout works): objects of 4 to 170 KB, about the "legacy"
// index's count and size, laid out
//   cold in the launcher's "virtual" folder (a hard link per object, each checked by SHA-1)
//        beside `cp -al` of the same named tree and `sha1sum` of its files;
//   cold in a game folder's "resources" (a copy per object, each checked by SHA-1) beside
//        `cp -r` of the same tree and `sha1sum` of its files;
//   warm (everything whole in place) beside a stat() walk over the same files.
// Targets: cold within 1.5x of its reference, warm within 3x of the walk.
//
//   bench_asset_layout_bench [objects]
//
// Default 1,300. Each figure is the median of three rounds; the cold rounds start from an empty
// layout folder with the store in place and in the page cache.

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_timing.hpp"
#include "fakes/fake_server.hpp"
#include "install_reference.hpp"
#include "minecraft/downloads/mc_assets_download.hpp"
#include "state/state_test_support.hpp"
#include "utils/endpoints.hpp"
#include "utils/hash_utils.hpp"

namespace fs = std::filesystem;
namespace ma = minecraft::downloads::mc_assets_download;
using bench_timing::check;

int main(int argc, char** argv) {
    const int objects = argc > 1 ? std::atoi(argv[1]) : 1300;
    check(objects > 0, "arguments");

    const fs::path work = fs::temp_directory_path() / fmt::format("tdx-asset-layout-bench-{}", ::getpid());
    fs::remove_all(work);
    const fs::path store = work / "meta" / "assets";
    const fs::path instance = work / "instance";
    fs::create_directories(instance);

    // The store and two indexes naming the same objects, one "virtual", one "map_to_resources".
    nlohmann::json named = nlohmann::json::object();
    std::uint64_t bytes = 0;
    for (int i = 0; i < objects; ++i) {
        const std::size_t size = 4096 + static_cast<std::size_t>(i * 7919) % (166 * 1024);
        std::string body(size, static_cast<char>('a' + i % 26));
        body.replace(0, 16, fmt::format("{:016}", i));
        const std::string hash = utils::hash_utils::calculate_sha1_from_bytes(std::string_view(body));
        state_test::write_file(store / "objects" / hash.substr(0, 2) / hash, body);
        named[fmt::format("sounds/{:02}/sound_{:05}.ogg", i % 30, i)] = {{"hash", hash}, {"size", size}};
        bytes += size;
    }
    fakes::FakeServer server;
    utils::Endpoints::set("mojang_resources", server.url("/resources"));
    auto index_for = [&](const char* id, const char* flag) {
        const std::string text = nlohmann::json{{flag, true}, {"objects", named}}.dump();
        state_test::write_file(store / "indexes" / fmt::format("{}.json", id), text);
        server.route("GET", fmt::format("/indexes/{}.json", id), fakes::Response::json(text));
        return minecraft::dto::AssetIndex{id, utils::hash_utils::calculate_sha1_from_bytes(std::string_view(text)),
                                          static_cast<std::int64_t>(text.size()), static_cast<std::int64_t>(bytes),
                                          server.url(fmt::format("/indexes/{}.json", id))};
    };
    const auto legacy = index_for("legacy", "virtual");
    const auto pre16 = index_for("pre-1.6", "map_to_resources");
    ma::MinecraftAssetsDownloadService service(store, work / "no-official-launcher", 5,
                                               std::make_shared<utils::download_utils::DownloadStats>(), nullptr);
    service.game_directory = instance;

    struct Layout {
        const char* name;
        const minecraft::dto::AssetIndex& index;
        fs::path folder;
        const char* reference;  // the cp flags of the reference
    };
    const Layout layouts[] = {{"virtual (hard links)", legacy, store / "virtual" / "legacy", "-al"},
                              {"resources (copies)", pre16, instance / "resources", "-r"}};
    for (const auto& l : layouts) {
        std::vector<double> cold, reference, warm;
        for (int round = 0; round < 3; ++round) {
            fs::remove_all(l.folder);
            auto t0 = bench::Clock::now();
            auto r = service.download_assets_with_progress(l.index, {});
            cold.push_back(bench::ms_since(t0));
            check(r.has_value() && *r == l.folder, "cold layout");

            const fs::path copy = work / "reference";
            fs::remove_all(copy);
            const std::string cmd = fmt::format("cp {} '{}' '{}' && find '{}' -type f -print0 | xargs -0 sha1sum > /dev/null",
                                                l.reference, l.folder.string(), copy.string(), copy.string());
            t0 = bench::Clock::now();
            const int rc = std::system(cmd.c_str());
            reference.push_back(bench::ms_since(t0));
            if (rc != 0) fprintf(stderr, "the reference exited with %d\n", rc);
            printf("%s cold round %d: layout %.0f ms, cp %s + sha1sum %.0f ms\n", l.name, round + 1, cold.back(),
                   l.reference, reference.back());
        }
        for (int round = 0; round < 3; ++round) {
            const auto t0 = bench::Clock::now();
            auto r = service.download_assets_with_progress(l.index, {});
            warm.push_back(bench::ms_since(t0));
            check(r.has_value(), "warm layout");
        }
        const bench::Walk walk = bench::stat_walk({l.folder});
        const double cold_ms = bench::median(cold), ref_ms = bench::median(reference), warm_ms = bench::median(warm);
        printf("%s: %d objects, %.1f MB: cold median %.0f ms; cp %s + sha1sum: %.0f ms; ratio %.2fx (target 1.5x)\n",
               l.name, objects, static_cast<double>(bytes) / 1e6, cold_ms, l.reference, ref_ms, cold_ms / ref_ms);
        printf("%s: warm median %.1f ms (the store's stat pass included); stat() walk over the %zu laid-out files: "
               "%.1f ms; ratio %.2fx (target 3x)\n",
               l.name, warm_ms, walk.files, walk.ms, warm_ms / walk.ms);
    }
    printf("load average: %s\n", bench::load_average().c_str());
    utils::Endpoints::reset();
    fs::remove_all(work);
    return 0;
}
