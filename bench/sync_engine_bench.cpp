// A warm run of the sync engine before a launch, with nothing to change, beside what it cannot
// do with less: a stat of every copy it looks at and sha1sum of the files it hashes, in the
// same run.
//
//   bench_sync_engine_bench [profiles] [packs]
//
// Defaults: 100 profiles subscribed to 5 packs, each pack with a linked folder, a merged
// option file, a copied file and 5 jars of its own. The shares of listing the subscribers
// (of_pack) and of hashing are printed beside the whole run. The run should stay within 3 times
// of the reference. Each figure is the best of three runs.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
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
#include "sync/subscribers.hpp"

namespace fs = std::filesystem;
namespace model = sync_packs::model;
namespace ps = state::profile_state;
using bench_timing::best_seconds;
using bench_timing::check;

namespace {

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

model::SyncTarget target(std::string path, model::SyncTargetKind kind) {
    return {base::Uuid::new_v4(), std::move(path), true, std::move(kind), std::nullopt};
}

}  // namespace

int main(int argc, char** argv) {
    const int profiles = argc > 1 ? atoi(argv[1]) : 100;
    const int packs = argc > 2 ? atoi(argv[2]) : 5;
    const fs::path root = bench_files::make_temp_dir("tdx-sync-engine-XXXXXX");
    auto st = bench_state::launcher_state(root);
    auto& store = *st->sync_pack_manager;

    std::string options;
    for (int k = 0; k < 120; ++k) options += fmt::format("key{}:{}\n", k, k * 7);
    const std::string data(64 * 1024, 'd');

    std::vector<base::Uuid> ids;
    std::vector<model::SyncPack> made;
    for (int p = 0; p < packs; ++p) {
        auto pack = store.create_pack(fmt::format("Pack {}", p), std::nullopt, std::nullopt);
        check(pack.has_value(), "create a pack");
        using K = model::SyncTargetKind;
        check(store.upsert_target(pack->id, target(fmt::format("shared{}", p), K{K::DirLink{}})).has_value(), "link");
        check(store.upsert_target(pack->id, target(fmt::format("opts{}.txt", p), K{K::FileMerge{}})).has_value(), "merge");
        check(store.upsert_target(pack->id, target(fmt::format("data{}.dat", p), K{K::FileCopy{}})).has_value(), "copy");
        for (int j = 0; j < 5; ++j) write(sync_packs::paths::pack_mods_dir(pack->id) / fmt::format("jar{}.jar", j), "PK");
        ids.push_back(pack->id);
        made.push_back(*store.require_pack(pack->id));
    }
    std::vector<ps::Profile> all;
    for (int i = 0; i < profiles; ++i) {
        ps::Profile p;
        p.name = fmt::format("Profile {}", i);
        p.path = fmt::format("p{}", i);
        p.game_version = "1.20.1";
        p.loader = ps::ModLoader::Fabric;
        p.sync_pack_ids = ids;
        check(st->profile_manager->create_profile(p).has_value(), "create a profile");
        const fs::path instance = *ps::ProfileManager::calculate_instance_path_for_profile(p);
        for (int k = 0; k < packs; ++k) {
            write(instance / fmt::format("opts{}.txt", k), options);
            write(instance / fmt::format("data{}.dat", k), data);
        }
        all.push_back(p);
    }
    // Cold runs settle every copy, link and state row.
    for (const auto& p : all) check(sync_packs::engine::SyncEngine::prepare_for_launch(p, std::nullopt).has_value(), "cold run");

    const ps::Profile& me = all.front();
    std::size_t changed = 0;
    const double run = best_seconds([&] {
        auto r = sync_packs::engine::SyncEngine::prepare_for_launch(me, std::nullopt);
        check(r.has_value(), "warm run");
        changed = sync_packs::report::SyncReport::changed_targets(r->report.packs);
    });
    const double subscribers = best_seconds([&] {
        for (const auto& id : ids) (void)sync_packs::subscribers::of_pack(*st->profile_manager, id);
    });

    // What the warm run hashes, each file once: per pack the profile's merged file, the
    // profile's copy of the copied file (also its newest copy) and its master.
    const fs::path instance = *ps::ProfileManager::calculate_instance_path_for_profile(me);
    std::vector<fs::path> hashed;
    for (int k = 0; k < packs; ++k) {
        hashed.push_back(instance / fmt::format("opts{}.txt", k));
        hashed.push_back(instance / fmt::format("data{}.dat", k));
        hashed.push_back(*sync_packs::paths::master_path_for(ids[k], fmt::format("data{}.dat", k)));
    }
    const double hashing = best_seconds([&] {
        for (const auto& f : hashed) check(sync_packs::handlers::file_sha1(f).has_value(), "hash");
    });

    // The reference: a stat of every copy the run looks at, and sha1sum of the hashed files.
    std::vector<fs::path> looked_at;
    for (int k = 0; k < packs; ++k)
        for (const auto& p : all) {
            const fs::path other = *ps::ProfileManager::calculate_instance_path_for_profile(p);
            looked_at.push_back(other / fmt::format("opts{}.txt", k));
            looked_at.push_back(other / fmt::format("data{}.dat", k));
        }
    std::string command = "sha1sum";
    for (const auto& f : hashed) command += " '" + f.string() + "'";
    command += " > /dev/null";
    const double reference = best_seconds([&] {
        struct stat sb {};
        for (const auto& f : looked_at) check(::lstat(f.c_str(), &sb) == 0, "stat");
        check(system(command.c_str()) == 0, "sha1sum");
    });

    fmt::print("profiles {}, packs {}, targets changed in the warm run: {}\n", profiles, packs, changed);
    fmt::print("warm prepare_for_launch      {:8.2f} ms\n", run * 1000);
    fmt::print("  of_pack of every pack      {:8.2f} ms ({:.0f}%)\n", subscribers * 1000, 100 * subscribers / run);
    fmt::print("  hashing                    {:8.2f} ms ({:.0f}%)\n", hashing * 1000, 100 * hashing / run);
    fmt::print("reference: {} stats + sha1sum of {} files {:8.2f} ms\n", looked_at.size(), hashed.size(), reference * 1000);
    fmt::print("ratio {:.2f}x (target: within 3x)\n", run / reference);

    bench_state::finish(st, root);
    return 0;
}
