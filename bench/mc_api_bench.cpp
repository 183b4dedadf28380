// get_version_manifest on a cache hit of a generated 800-entry manifest, beside a bare
// nlohmann::json parse of the same file in the same run. Each hit starts a background
// refresh, answered by a loopback fake with the same manifest.
//
//   bench_mc_api_bench [rounds]

#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_server.hpp"
#include "minecraft/api/mc_api.hpp"
#include "utils/endpoints.hpp"

using Clock = std::chrono::steady_clock;
using minecraft::api::mc_api::MinecraftApiService;

namespace {

// The median and the 95th percentile of one series, in microseconds.
struct Stats {
    double p50_us;
    double p95_us;
};

// Takes the samples by value, so the sort leaves the caller's order alone. At least one sample is
// needed.
Stats stats(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    // Picks a sample by rank without interpolating: of 200 sorted samples p50 is index 100 and p95
    // index 190. The min keeps a q near 1 on the last element.
    auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<std::size_t>(q * us.size()))]; };
    return {at(0.50), at(0.95)};
}

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    // Started first, because the manifest's package links and the endpoint override below are
    // built from its address.
    fakes::FakeServer server;
    minecraft::dto::VersionManifest m;
    m.latest = {"1.20.1", "23w31a"};
    for (int i = 0; i < 800; ++i) {
        // Gives 800 distinct ids, from 1.0.0 to 1.79.9; i = 123 becomes 1.12.3.
        const std::string id = fmt::format("1.{}.{}", i / 10, i % 10);
        // Multiples of 3 become snapshots and the rest releases, 267 and 533 of the 800.
        m.versions.push_back({id, i % 3 ? "release" : "snapshot", server.url("/v1/packages/" + id + ".json"),
                              "2023-06-12T13:25:51+00:00", "2023-06-12T13:25:51+00:00"});
    }
    server.route("GET", "/mc/game/version_manifest.json",
                 fakes::Response::json(minecraft::dto::version_manifest_to_compact(m)));
    // Has to come before the first fetch, so that the priming and the refreshes behind each hit go
    // to the loopback server.
    utils::Endpoints::set("mojang_meta", server.base_url());

    const auto dir = std::filesystem::temp_directory_path() / fmt::format("tdx-mc-api-bench-{}", ::getpid());
    const auto service = MinecraftApiService::in_folder(dir / "minecraft_cache");
    // Writes the manifest once before the loop, to the same path that the bare parse reads, so no
    // timed round starts with an empty cache.
    if (!service.fetch_and_cache_manifest(service.cache_dir() / "version_manifest.json")) {
        fprintf(stderr, "could not prime the cache\n");
        return 1;
    }
    const std::string text = read_all(service.cache_dir() / "version_manifest.json");

    std::vector<double> hit, bare;
    for (int i = 0; i < rounds; ++i) {
        // t1 both ends the hit and starts the bare parse, so the short check of r falls into the
        // second span. The check of the parsed size comes after t2 and is not timed.
        auto t0 = Clock::now();
        auto r = service.get_version_manifest();
        auto t1 = Clock::now();
        if (!r || r->versions.size() != 800) {
            fprintf(stderr, "cache hit failed\n");
            return 1;
        }
        // The file is read again in each round, so the reference pays for the read as well as for
        // the parse.
        auto j = nlohmann::json::parse(read_all(service.cache_dir() / "version_manifest.json"));
        auto t2 = Clock::now();
        if (j["versions"].size() != 800) return 1;
        hit.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        bare.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    const auto h = stats(hit), b = stats(bare);
    fmt::print("manifest file: {} bytes, {} rounds\n", text.size(), rounds);
    fmt::print("get_version_manifest (cache hit): p50 {:.0f} us, p95 {:.0f} us\n", h.p50_us, h.p95_us);
    fmt::print("read + nlohmann::json::parse:     p50 {:.0f} us, p95 {:.0f} us\n", b.p50_us, b.p95_us);
    fmt::print("ratio p50 {:.2f}x (target within 2x)\n", h.p50_us / b.p50_us);
    std::error_code ec;
    // With the error_code overload a failed removal does not throw, so cleanup cannot turn a
    // finished run into a failure.
    std::filesystem::remove_all(dir, ec);
    return 0;
}
