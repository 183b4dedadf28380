// The clip listing (`clip_list` through a whole launcher State) beside `find -printf` over the
// clips plus `cat` of every details sidecar, in the same run; then the first listing through a
// linked clip folder, which renames every sidecar to the canonical path's names.
//
//   bench_clip_list_bench [clips]
//
// The clips (2,000 by default, 64 KiB each) and one details sidecar per clip are written to
// the temporary folder, listed once to warm the caches, then each side runs five times and the
// best time counts. Figures only: nothing here fails.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "commands/clip_commands.hpp"
#include "state/state_manager.hpp"
#include "utils/clip_library.hpp"
#include "utils/fs_fixture.hpp"

namespace fs = std::filesystem;
namespace lib = utils::clip_library;
using Clock = std::chrono::steady_clock;

namespace {

double best_of(int rounds, const std::function<void()>& run) {
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return best;
}

std::string details_json(int i) {
    return fmt::format(R"({{"durationSeconds":{}.5,"width":1920,"height":1080,"fps":60,"peakStepMs":50,)"
                       R"("audioTracks":[{{"label":"Game","stream":1,"adjustable":true,"peaks":[1,2,3,4,5,6,7,8]}}],)"
                       R"("game":"Minecraft","favourite":{}}})",
                       10 + i % 50, i % 3 == 0 ? "true" : "false");
}

// `count` clips in `folder`, their sidecars named after `named_by` (the folder as a setting
// names it) in `meta`.
void make_library(const fs::path& folder, const fs::path& named_by, const fs::path& meta, int count) {
    fs::create_directories(folder);
    fs::create_directories(meta);
    const std::string bytes(64 * 1024, 'v');
    for (int i = 0; i < count; ++i) {
        const std::string name = fmt::format("Clip {:04}.mp4", i);
        std::ofstream(folder / name, std::ios::binary) << bytes;
        std::ofstream(lib::meta_path(meta, named_by / name, lib::kDetailsSuffix), std::ios::binary) << details_json(i);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 2000;
    fs_fixture::TempDir tmp;
    const fs::path root = fs::canonical(tmp.path());
    const fs::path folder = root / "clips";
    const fs::path meta = root / "clip-meta";
    make_library(folder, folder, meta, count);

    state::InitOptions options;
    options.root = root;
    auto st = state::State::init(nullptr, options);
    if (!st) {
        fmt::print(stderr, "State::init failed: {}\n", st.error().message());
        return 1;
    }
    auto config = (*st)->config_manager->get_config();
    config.clips.output_dir = folder;
    if (!(*st)->config_manager->set_config(config)) return 1;

    std::size_t listed = 0;
    auto list_command = [&] {
        auto answer = commands::clip_commands::clip_list(nlohmann::json::object());
        listed = answer ? nlohmann::json::parse(commands::answer_text(*answer)).size() : 0;
    };
    const std::string reference_cmd =
        fmt::format("find '{}' -maxdepth 1 -type f -iname '*.mp4' -printf '%s %T@ %p\\n' > /dev/null && "
                    "cat '{}'/*.tdx.json > /dev/null",
                    folder.string(), meta.string());
    auto reference = [&] {
        if (std::system(reference_cmd.c_str()) != 0) fmt::print(stderr, "reference command failed\n");
    };

    list_command();
    reference();
    const double ours = best_of(5, list_command);
    const double theirs = best_of(5, reference);
    fmt::print("clip_list of {} clips with sidecars: {:.1f} ms (listed {})\n", count, ours, listed);
    fmt::print("find -printf + cat of the sidecars:   {:.1f} ms\n", theirs);
    fmt::print("ratio: {:.2f}x\n", ours / theirs);

    // The same library named through a link: the first listing adopts every sidecar.
    const fs::path linked_root = root / "linked";
    const fs::path real = linked_root / "real";
    const fs::path link = linked_root / "link";
    const fs::path meta2 = linked_root / "clip-meta";
    make_library(real, link, meta2, count);
    fs::create_symlink(real, link);
    const auto t0 = Clock::now();
    auto first = lib::list(meta2, link);
    const double adopting = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::size_t managed = 0;
    if (first)
        for (const auto& e : *first) managed += e.managed ? 1 : 0;
    const double after = best_of(5, [&] { (void)lib::list(meta2, link); });
    fmt::print("first listing through a link (adopts {} sidecars): {:.1f} ms; later listings: {:.1f} ms\n", managed,
               adopting, after);

    st->reset();
    state::testing::reset_state();
    return 0;
}
