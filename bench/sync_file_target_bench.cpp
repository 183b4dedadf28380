// A warm run of the sync engine before a launch for a pack with one large copied file, with
// nothing to change, beside sha1sum of that file in the same run: a run reads each file once
// (the profile's copy and the master, side by side), so it costs about one hash of the file.
//
//   bench_sync_file_target_bench [MiB]
//
// Default 1024 MiB (the file, and its master copy, are written to the temporary folder). The
// run should stay within 1.2x of the reference. Each figure is the best of three runs; the
// files the run read and their bytes are counted through the handlers' hash observer.

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/uuid.hpp"
#include "bench_files.hpp"
#include "bench_state.hpp"
#include "bench_timing.hpp"
#include "state/sync_packs/sync_pack_paths.hpp"
#include "state/sync_packs/sync_pack_state.hpp"
#include "sync/engine.hpp"
#include "sync/handlers/handler.hpp"

namespace fs = std::filesystem;
namespace model = sync_packs::model;
using bench_timing::best_seconds;
using bench_timing::check;

int main(int argc, char** argv) {
    const long mib = argc > 1 ? atol(argv[1]) : 1024;
    const fs::path root = bench_files::make_temp_dir("tdx-sync-file-XXXXXX");
    auto st = bench_state::launcher_state(root);
    using K = model::SyncTargetKind;
    const auto player =
        bench_state::pack_with_player(*st, "Big file", {base::Uuid::new_v4(), "big.dat", true, K{K::FileCopy{}}, std::nullopt});
    const auto& profile = player.profile;
    const fs::path file = player.instance / "big.dat";
    {
        fs::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary);
        std::mt19937_64 random(42);
        std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
        for (long i = 0; i < mib; ++i) {
            for (auto& word : block) word = random();
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
        }
        check(static_cast<bool>(out), "write the file");
    }
    // The cold run copies the file into the pack's master.
    check(sync_packs::engine::SyncEngine::prepare_for_launch(profile, std::nullopt).has_value(), "cold run");

    std::atomic<int> files{0};
    sync_packs::handlers::testing::set_hash_observer([&](const fs::path&) { ++files; });
    std::size_t changed = 0;
    const double run = best_seconds([&] {
        auto r = sync_packs::engine::SyncEngine::prepare_for_launch(profile, std::nullopt);
        check(r.has_value(), "warm run");
        changed += sync_packs::report::SyncReport::changed_targets(r->report.packs);
    });
    sync_packs::handlers::testing::set_hash_observer({});

    const std::string command = "sha1sum '" + file.string() + "' > /dev/null";
    const double reference = best_seconds([&] { check(system(command.c_str()) == 0, "sha1sum"); });

    fmt::print("file {} MiB, targets changed in the warm runs: {}, files hashed per warm run: {:.1f}\n", mib, changed,
               files.load() / 3.0);
    fmt::print("warm prepare_for_launch   {:9.1f} ms\n", run * 1000);
    fmt::print("reference: sha1sum        {:9.1f} ms\n", reference * 1000);
    fmt::print("ratio {:.2f}x (target: within 1.2x)\n", run / reference);

    bench_state::finish(st, root);
    return 0;
}
