// One asset group of the maker's client assets (`process_asset_group`) of 4,000 small objects
// from the loopback fake: cold (empty store and instance) beside curl fetching the same URLs
// through `xargs -P <concurrent_downloads>`, and warm (everything in place, no CDN request)
// beside a plain stat() walk over the same files. Targets: cold within 1.5x of curl, warm
// within 3x of the walk.
//
//   bench_tdx_assets_bench [objects] [concurrent_downloads]
//
// Defaults 4,000 and 5. Each figure is the median of three rounds; the cold rounds start from
// empty folders, curl writes into a folder of its own.

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_timing.hpp"
#include "fakes/fake_server.hpp"
#include "install_reference.hpp"
#include "minecraft/downloads/tandel_assets_download.hpp"
#include "utils/endpoints.hpp"
#include "utils/hash_utils.hpp"
#include "utils/http_client.hpp"

namespace fs = std::filesystem;
namespace ta = minecraft::downloads::tandel_assets_download;
using bench_timing::check;

int main(int argc, char** argv) {
    const int objects = argc > 1 ? std::atoi(argv[1]) : 4000;
    const std::size_t concurrency = argc > 2 ? static_cast<std::size_t>(std::atoi(argv[2])) : 5;
    check(objects > 0 && concurrency > 0, "arguments");

    const fs::path work = fs::temp_directory_path() / fmt::format("tdx-assets-bench-{}", ::getpid());
    fs::remove_all(work);
    fs::create_directories(work);

    fakes::FakeServer server;
    const std::string group = "bench";
    nlohmann::json manifest_objects = nlohmann::json::object();
    std::vector<std::string> urls;
    for (int i = 0; i < objects; ++i) {
        const std::string key = fmt::format("textures/{:02}/item_{:05}.png", i % 40, i);
        const std::string body = fmt::format("{:0>{}}", i, 200 + i % 1800);  // 200 B to 2 KB
        const std::string hash = utils::hash_utils::calculate_sha1_from_bytes(std::string_view(body));
        manifest_objects[key] = {{"hash", hash}, {"size", body.size()}};
        const std::string path = "/assets/" + group + "/assets/" + key;
        server.route("GET", path, fakes::Response::bytes(body));
        urls.push_back(server.url(path) + "?v=" + hash);
    }
    server.route("GET", "/api/v1/launcher/pack/" + group,
                 fakes::Response::json(nlohmann::json{{"objects", manifest_objects}}.dump()));
    utils::Endpoints::set("maker_api", server.base_url());
    utils::Endpoints::set("maker_cdn", server.base_url());

    const fs::path base = work / "meta" / "assets";
    const fs::path instance = work / "instance";
    const ta::GroupRequest request{group, "token", "00000000-0000-4000-8000-000000000000", base::Uuid::new_v4(), 0.0,
                                   1.0,   instance, false, false, false};
    auto stats = std::make_shared<utils::download_utils::DownloadStats>();
    const ta::TandelClientAssetsDownloadService service(base, concurrency, stats);
    const auto cdn_requests = [&] {
        std::size_t n = 0;
        for (const auto& r : server.requests())
            if (r.path.starts_with("/assets/")) ++n;
        return n;
    };

    // The curl reference: "-o <file> <url>" triples, 50 URLs per curl process, N processes at once.
    const fs::path list = work / "curl-args.txt";
    {
        std::ofstream out(list);
        for (int i = 0; i < objects; ++i)
            out << "-o\n" << (work / "curl" / fmt::format("{:05}", i)).string() << "\n" << urls[static_cast<std::size_t>(i)] << "\n";
    }
    const std::string curl_cmd =
        fmt::format("xargs -P {} -n 150 -d '\\n' curl -sf --no-progress-meter < '{}'", concurrency, list.string());

    std::vector<double> cold, curl;
    for (int round = 0; round < 3; ++round) {
        fs::remove_all(work / "meta");
        fs::remove_all(instance);
        fs::create_directories(instance);
        server.clear_requests();
        auto t0 = bench::Clock::now();
        auto r = service.process_asset_group(request);
        cold.push_back(bench::ms_since(t0));
        check(r.has_value(), "cold process_asset_group");
        check(cdn_requests() == static_cast<std::size_t>(objects), "one request per object");

        fs::remove_all(work / "curl");
        fs::create_directories(work / "curl");
        t0 = bench::Clock::now();
        const int rc = std::system(curl_cmd.c_str());
        curl.push_back(bench::ms_since(t0));
        if (rc != 0) fprintf(stderr, "curl exited with %d\n", rc);
        printf("cold round %d: process_asset_group %.0f ms, curl %.0f ms\n", round + 1, cold.back(), curl.back());
    }

    std::vector<double> warm;
    for (int round = 0; round < 3; ++round) {
        server.clear_requests();
        const auto t0 = bench::Clock::now();
        auto r = service.process_asset_group(request);
        warm.push_back(bench::ms_since(t0));
        check(r.has_value(), "warm process_asset_group");
        check(cdn_requests() == 0, "no CDN request when warm");
    }
    const bench::Walk walk = bench::stat_walk({base / "tandelclient" / group / "objects", instance / "TandelClient" / "assets"});

    const double cold_ms = bench::median(cold), curl_ms = bench::median(curl), warm_ms = bench::median(warm);
    printf("cold: %d objects at %zu concurrent downloads: median %.0f ms; curl through xargs -P %zu over the same URLs: "
           "median %.0f ms; ratio %.2fx (target 1.5x)\n",
           objects, concurrency, cold_ms, concurrency, curl_ms, cold_ms / curl_ms);
    printf("warm: median %.1f ms, no CDN request; stat() walk over the same %zu files: %.1f ms; ratio %.2fx (target 3x)\n",
           warm_ms, walk.files, walk.ms, warm_ms / walk.ms);
    printf("load average: %s\n", bench::load_average().c_str());
    fs::remove_all(work);
    return 0;
}
