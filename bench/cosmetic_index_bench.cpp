// Reading a cosmetic pack index of 50,000 object names: the bare JSON parse of the file beside
// the parse followed by parse_index (the links by name, hash and cosmetic UUID that every
// later lookup uses). The whole load should stay within 2 times of the bare parse.
//
//   bench_cosmetic_index_bench [names]
//
// The index lives in the temporary folder; each figure is the best of five runs, each result
// destroyed after its time was taken.

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/uuid.hpp"
#include "bench_timing.hpp"
#include "state/accounts/cosmetic_pack_state.hpp"
#include "utils/file_utils.hpp"
#include "utils/hash_utils.hpp"

using bench_timing::check;

namespace {

// Cosmetic folders of five objects each, the metadata object carrying the cosmetic's UUID,
// as the maker's packs hold them.
std::string make_index(int names) {
    nlohmann::json objects = nlohmann::json::object();
    const char* suffixes[] = {".config.json", ".geo.json", ".png", ".animation.json", ".png.mcmeta"};
    for (int i = 0; i < names; ++i) {
        const int cosmetic = i / 5;
        const std::string name = fmt::format("cosmetics/hat-{}/hat-{}{}", cosmetic, cosmetic, suffixes[i % 5]);
        nlohmann::json entry{{"hash", utils::hash_utils::calculate_sha1_from_bytes(name)}};
        if (i % 5 == 0) entry["uuid"] = base::Uuid::new_v4().to_string();
        objects[name] = std::move(entry);
    }
    return nlohmann::json{{"objects", objects}}.dump();
}

}  // namespace

int main(int argc, char** argv) {
    const int names = argc > 1 ? atoi(argv[1]) : 50'000;
    const auto dir = std::filesystem::temp_directory_path() / ("tdx-cosmetic-bench-" + base::Uuid::new_v4().to_simple_string());
    std::filesystem::create_directories(dir);
    const auto path = dir / "tandel-prod.json";
    check(utils::file_utils::write_atomic(path, make_index(names)).has_value(), "write index");

    std::size_t kept = 0;
    // The best of five runs of `work`, whose result is destroyed after the clock stopped: the
    // launcher keeps a parsed pack for the rest of the run, and the bare parse is timed alike.
    auto best_of_five = [&](auto work) {
        double best = 1e9;
        for (int run = 0; run < 5; ++run) {
            const auto start = std::chrono::steady_clock::now();
            auto result = work();
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            kept += result.size();
        }
        return best;
    };
    auto read = [&] {
        auto text = utils::file_utils::read_file_bytes(path);
        check(text.has_value(), "read");
        return std::move(*text);
    };
    const double bare = best_of_five([&] { return nlohmann::json::parse(read()); });
    struct Loaded {
        nlohmann::json value;
        state::ParsedPack pack;
        std::size_t size() const { return pack.names.size(); }
    };
    const double load = best_of_five([&] {
        Loaded loaded{nlohmann::json::parse(read()), {}};
        loaded.pack = state::parse_index(loaded.value);
        return loaded;
    });
    const auto value = nlohmann::json::parse(read());
    const double index_only = best_of_five([&] { return Loaded{nullptr, state::parse_index(value)}; });

    printf("%-8s %12s %16s %20s %16s %8s\n", "names", "file bytes", "bare parse ms", "parse+parse_index ms",
           "parse_index ms", "ratio");
    printf("%-8d %12ju %16.2f %20.2f %16.2f %8.2f\n", names, static_cast<std::uintmax_t>(std::filesystem::file_size(path)),
           bare * 1e3, load * 1e3, index_only * 1e3, load / bare);
    printf("(target: ratio within 2.0; %zu entries seen)\n", kept);
    std::filesystem::remove_all(dir);
    return 0;
}
