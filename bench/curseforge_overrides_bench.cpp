// Override extraction of a CurseForge pack and of a Modrinth ".mrpack" beside `unzip -q` on the
// same archive, in the same run.
//
//   bench_curseforge_overrides_bench [entries...]
//
// For each size (1,000, 5,000 and 20,000 entries by default) and kind a pack is written to the
// temporary folder: its descriptor and that many small files (40 to 2,000 bytes) below
// "overrides/" in 50 folders. Both tools extract it into fresh empty folders (best of three
// each); the times and their ratio are printed. Figures only: nothing here fails.

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/curseforge_modpack.hpp"
#include "integrations/mrpack.hpp"
#include "state/state_test_support.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kManifest =
    R"({"minecraft":{"version":"1.20.1","modLoaders":[]},"manifestType":"minecraftModpack","manifestVersion":1,)"
    R"("name":"Bench","files":[]})";
const std::string kIndex =
    R"({"formatVersion":1,"game":"minecraft","versionId":"1","name":"Bench","files":[],"dependencies":{"minecraft":"1.20.1"}})";

void make_pack(const fs::path& path, int entries, const char* descriptor, const std::string& text) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) {
        fprintf(stderr, "zip_open failed\n");
        exit(1);
    }
    zip_file_add(z, descriptor, zip_source_buffer(z, text.data(), text.size(), 0), ZIP_FL_ENC_UTF_8);
    std::vector<std::string> contents;
    contents.reserve(static_cast<std::size_t>(entries));
    for (int i = 0; i < entries; ++i) {
        contents.push_back(std::string(40 + static_cast<std::size_t>(i * 37 % 1960), static_cast<char>('a' + i % 26)));
        const std::string name = fmt::format("overrides/config/d{}/f{}.txt", i % 50, i);
        zip_file_add(z, name.c_str(), zip_source_buffer(z, contents.back().data(), contents.back().size(), 0),
                     ZIP_FL_ENC_UTF_8);
    }
    if (zip_close(z) != 0) {
        fprintf(stderr, "zip_close failed\n");
        exit(1);
    }
}

template <class F>
double best_of_three(const fs::path& work, const char* label, F run) {
    double best = 1e300;
    for (int i = 0; i < 3; ++i) {
        const fs::path dest = work / fmt::format("{}-{}", label, i);
        fs::create_directories(dest);
        const auto t0 = Clock::now();
        run(dest);
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
        fs::remove_all(dest);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {1000, 5000, 20000};
    state_test::TempDir temp;
    const fs::path work = temp.path();
    printf("%8s %10s %12s %12s %8s\n", "kind", "entries", "launcher s", "unzip s", "ratio");
    for (int n : sizes)
        for (const bool mrpack : {false, true}) {
        const fs::path pack = work / fmt::format("pack-{}.{}", n, mrpack ? "mrpack" : "zip");
        make_pack(pack, n, mrpack ? "modrinth.index.json" : "manifest.json", mrpack ? kIndex : kManifest);
        const double ours = best_of_three(work, "ours", [&](const fs::path& dest) {
            auto r = mrpack ? integrations::mrpack::extract_mrpack_overrides(pack, dest)
                            : commands::curseforge_modpack::extract_overrides_into(pack, "overrides", dest, "Bench",
                                                                                   std::nullopt, 0.0, 1.0);
            if (!r) fprintf(stderr, "extraction failed: %s\n", r.error().message().c_str());
        });
        const double theirs = best_of_three(work, "unzip", [&](const fs::path& dest) {
            const std::string cmd = fmt::format("unzip -q '{}' 'overrides/*' -d '{}'", pack.string(), dest.string());
            if (std::system(cmd.c_str()) != 0) fprintf(stderr, "unzip failed\n");
        });
        printf("%8s %10d %12.3f %12.3f %8.2f\n", mrpack ? "mrpack" : "zip", n, ours, theirs, ours / theirs);
        fs::remove(pack);
        }
    return 0;
}
