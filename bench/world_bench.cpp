// The world copy beside `cp -r` on the same world, and concurrent server pings beside a
// single one, in the same run.
//
//   bench_world_bench [world-size-in-MB] [files] [pings]
//
// The world (1 GB in 5,000 files by default: region, entity and poi files of varied sizes,
// player data, a header) is written to the temporary folder, read once to warm the page
// cache, copied by both tools into fresh folders (best of three each) and removed at the
// end. The pings go to game servers on 127.0.0.1 that answer 100 ms after the request; a
// responder on 127.0.0.1 answers the name lookups. Figures only: nothing here fails.

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_files.hpp"

#include "fakes/fake_dns.hpp"
#include "fakes/fake_minecraft_server.hpp"
#include "utils/mc_records.hpp"
#include "utils/world_utils.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {


// `files` files of `total` bytes altogether, in the folders a world has.
void make_world(const fs::path& dir, std::uint64_t total, int files) {
    const char* folders[] = {"region", "entities", "poi", "playerdata", "data", "DIM-1/region", "DIM1/region"};
    for (const char* f : folders) fs::create_directories(dir / f);
    std::vector<char> block(1 << 20);
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (auto& c : block) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
    }
    std::ofstream(dir / "level.dat", std::ios::binary) << "header";
    const std::uint64_t average = total / static_cast<std::uint64_t>(files);
    for (int i = 0; i < files; ++i) {
        // Sizes from a quarter to seven quarters of the average, so the total stays near.
        const std::uint64_t size = average / 4 + (average * 3 / 2) * static_cast<std::uint64_t>(i % 7) / 6;
        std::ofstream out(dir / folders[i % 7] / fmt::format("r.{}.{}.mca", i / 32, i % 32), std::ios::binary);
        for (std::uint64_t written = 0; written < size;) {
            const auto n = std::min<std::uint64_t>(size - written, block.size());
            out.write(block.data(), static_cast<std::streamsize>(n));
            written += n;
        }
    }
}


double best_seconds(const std::function<void()>& prepare, const std::function<void()>& run) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        prepare();
        ::sync();
        const auto t0 = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

void bench_copy(std::uint64_t megabytes, int files) {
    const fs::path root = bench_files::make_temp_dir("tdx-world-bench-XXXXXX");
    const fs::path world = root / "World";
    fmt::print("writing a world of {} MB in {} files...\n", megabytes, files);
    make_world(world, megabytes << 20, files);
    const std::uint64_t bytes = bench_files::read_all(world);
    const double mb = static_cast<double>(bytes) / (1 << 20);
    const fs::path target = root / "Copy";
    auto fresh = [&] { fs::remove_all(target); };

    const double ours = best_seconds(
        [&] {
            fresh();
            fs::create_directories(target);
        },
        [&] {
            auto r = utils::world_utils::copy_directory_contents(world, target);
            if (!r) fmt::print("copy failed: {}\n", r.error().message());
        });
    const double cp = best_seconds(fresh, [&] {
        const std::string cmd = fmt::format("cp -r '{}' '{}'", world.string(), target.string());
        if (std::system(cmd.c_str()) != 0) fmt::print("cp failed\n");
    });
    fmt::print("world copy   {:8.1f} MB  launcher {:7.3f} s ({:7.1f} MB/s)   cp -r {:7.3f} s ({:7.1f} MB/s)   ratio {:.2f}x\n",
               mb, ours, mb / ours, cp, mb / cp, ours / cp);
    fs::remove_all(root);
}

void bench_pings(int count) {
    fakes::FakeDns dns;
    utils::mc_utils::PingSettings settings;
    settings.resolver.name_servers = {dns.server()};
    settings.resolver.hosts_file = "/dev/null";
    std::vector<std::unique_ptr<fakes::FakeMinecraftServer>> servers;
    fakes::FakeMinecraftServer::Script slow;
    slow.delay = std::chrono::milliseconds(100);
    for (int i = 0; i < count; ++i) servers.push_back(std::make_unique<fakes::FakeMinecraftServer>(slow));

    auto ping = [&](int i) {
        const auto info =
            utils::mc_utils::ping_server_status(fmt::format("127.0.0.1:{}", servers[i]->port()), settings);
        if (info.error) fmt::print("ping failed: {}\n", *info.error);
    };
    double one = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto t0 = Clock::now();
        ping(0);
        one = std::min(one, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    double many = 1e9;
    for (int round = 0; round < 3; ++round) {
        const auto t0 = Clock::now();
        {
            std::vector<std::jthread> threads;
            for (int i = 0; i < count; ++i) threads.emplace_back(ping, i);
        }
        many = std::min(many, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    fmt::print("server ping  one {:7.1f} ms   {} at once {:7.1f} ms   ratio {:.2f}x\n", one * 1000, count, many * 1000,
               many / one);
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const int files = argc > 2 ? std::atoi(argv[2]) : 5000;
    const int pings = argc > 3 ? std::atoi(argv[3]) : 50;
    bench_copy(megabytes, files);
    bench_pings(pings);
    return 0;
}
