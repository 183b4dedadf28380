// Jar identification over generated jars, beside the system's sha1sum over the same files in
// the same run. None of the jars is known to the Modrinth fake; every one is found by its
// fingerprint on the CurseForge fake (both on 127.0.0.1), so each jar is read for its SHA-1
// and twice for its fingerprint, and all four kinds of request go out.
//
//   bench_jar_identify_bench [jars] [MB-per-jar]     (default 200 jars of 2 MB: 400 MB)
//
// The files are written to the temporary folder, read once to warm the page cache, and
// removed at the end. Each figure is the best of three runs; every identification run
// starts with an empty memo.

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_files.hpp"
#include "bench_timing.hpp"
#include "fakes/curseforge_fixtures.hpp"
#include "fakes/fake_curseforge.hpp"
#include "fakes/fake_modrinth.hpp"
#include "state/content/mod_lookup.hpp"
#include "utils/hash_utils.hpp"

namespace ml = state::mod_lookup;

namespace {

using bench_timing::best_seconds;

// Runs the command line; its exit status.
int run(const std::string& command) { return std::system(command.c_str()); }

}  // namespace

int main(int argc, char** argv) {
    const std::size_t jars = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    const std::size_t mb_per_jar = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2;
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("tdx-jar-bench-{}", ::getpid());
    std::filesystem::create_directories(dir);

    fakes::FakeModrinth modrinth;
    fakes::FakeCurseForge curseforge;
    std::vector<std::filesystem::path> paths;
    for (std::size_t i = 0; i < jars; ++i) {
        auto path = dir / fmt::format("mod-{:03}.jar", i);
        bench_files::write_random_file(path, mb_per_jar * 1000 * 1000, i + 1);
        // Setup, not timed: the fake must know each jar's fingerprint.
        const auto print = utils::hash_utils::calculate_curseforge_fingerprint(path).value();
        const auto file = fakes::curseforge::file_json(static_cast<std::uint32_t>(1000 + i), static_cast<std::uint32_t>(i + 1), print);
        curseforge.add_fingerprint_match(print, file);
        curseforge.add_file(file);
        paths.push_back(std::move(path));
    }
    const double total_mb = static_cast<double>(jars * mb_per_jar);
    std::string list;
    for (const auto& p : paths) list += " '" + p.string() + "'";
    run("cat" + list + " > /dev/null");  // warm the page cache

    std::size_t identified = 0;
    const double ours = best_seconds([&] {
        ml::ResolvedBySha1 memo;
        modrinth.server.clear_requests();
        curseforge.server().clear_requests();
        identified = 0;
        for (const auto& jar : ml::identify_jars(memo, paths))
            if (jar.identified_mod) ++identified;
    });
    const auto modrinth_requests = modrinth.server.request_count();
    const auto curseforge_requests = curseforge.request_count();

    const double sha1sum = best_seconds([&] { run("sha1sum" + list + " > /dev/null"); });
    const double sha1sum_parallel =
        best_seconds([&] { run(fmt::format("cd '{}' && ls | xargs -P 8 -n 25 sha1sum > /dev/null", dir.string())); });

    fmt::print("{} jars of {} MB ({} MB, MB = 10^6 bytes), best of 3, page cache warm\n", jars, mb_per_jar, total_mb);
    fmt::print("{:<34} {:>8.3f} s {:>9.1f} MB/s   {} identified; requests: Modrinth {}, CurseForge {}\n",
               "identify_jars (SHA-1 + fingerprint)", ours, total_mb / ours, identified, modrinth_requests,
               curseforge_requests);
    fmt::print("{:<34} {:>8.3f} s {:>9.1f} MB/s\n", "sha1sum, one process", sha1sum, total_mb / sha1sum);
    fmt::print("{:<34} {:>8.3f} s {:>9.1f} MB/s\n", "sha1sum, 8 processes", sha1sum_parallel, total_mb / sha1sum_parallel);
    fmt::print("identify_jars / sha1sum (one process): {:.2f}x the time\n", ours / sha1sum);

    std::filesystem::remove_all(dir);
    return 0;
}
